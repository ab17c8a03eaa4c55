// Push subscriptions (web push and mobile device tokens), the VAPID key, and the desktop update check.
import { asObject, oneOf, text } from '../body.ts'
import { badRequest } from '../errors.ts'
import { json, noContent, type Router } from '../http.ts'
import type { ContractBackend } from '../backend.ts'
import { PUSH_KINDS } from '../records.ts'

function webPushEndpoint(value: unknown): string {
  const subscription = asObject(value, 'subscription')
  const endpoint = text(subscription, 'endpoint', { max: 2048 })
  let url: URL
  try {
    url = new URL(endpoint)
  } catch {
    throw badRequest('subscription.endpoint must be a URL')
  }
  if (url.protocol !== 'https:') throw badRequest('subscription.endpoint must be an https URL')
  const keys = asObject(subscription.keys, 'subscription.keys')
  text(keys, 'p256dh', { max: 256 })
  text(keys, 'auth', { max: 256 })
  return endpoint
}

/** Compares dotted version numbers; pre-release suffixes are ignored. */
function newer(offered: string, current: string): boolean {
  const parts = (v: string) => v.split(/[.+-]/).slice(0, 3).map((p) => Number.parseInt(p, 10) || 0)
  const a = parts(offered)
  const b = parts(current)
  for (let i = 0; i < 3; i++) if ((a[i] ?? 0) !== (b[i] ?? 0)) return (a[i] ?? 0) > (b[i] ?? 0)
  return false
}

export function pushRoutes(router: Router, backend: ContractBackend, vapidPublicKey: string): void {
  router
    .add('GET', '/push/vapid', async (request) => {
      await request.auth(true)
      return json({ publicKey: vapidPublicKey })
    })
    .add('POST', '/push/subscribe', async (request) => {
      const { user, session } = await request.auth(true)
      const body = asObject(await request.json())
      const kind = oneOf(body, 'kind', PUSH_KINDS)
      if (kind === 'webpush') await backend.subscribePush(user, kind, webPushEndpoint(body.subscription), body.subscription, session)
      else await backend.subscribePush(user, kind, text(body, 'token', { max: 4096 }), null, session)
      return noContent()
    })
    .add('DELETE', '/push/subscribe', async (request) => {
      const { user } = await request.auth(true)
      const body = asObject(await request.json())
      if (body.endpoint !== undefined) await backend.unsubscribePush(user, text(body, 'endpoint', { max: 2048 }), 'webpush')
      else await backend.unsubscribePush(user, text(body, 'token', { max: 4096 }), oneOf(body, 'kind', ['apns', 'fcm'] as const))
      return noContent()
    })
    // The desktop updater asks here; "no update" is 204, as the updater expects.
    .add('GET', '/updates/:target/:arch/:version', async (request) => {
      const { target, arch, version } = request.params as { target: string; arch: string; version: string }
      const offer = await backend.updateOffer(target, arch, version)
      if (!offer || !newer(offer.version, version)) return noContent()
      return json({ version: offer.version, notes: offer.notes, pub_date: offer.pubDate, url: offer.url, signature: offer.signature })
    })
}
