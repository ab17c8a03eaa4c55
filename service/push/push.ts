// Push registrations and new-mail pushes. A device registers its web push subscription (or its mobile
// token) under its session; signing that session out or deleting the user withdraws it (the database
// does, see storage/push.ts). New mail is pushed only when none of the user's open connections took its
// frame: a client that is open shows the mail itself.
import { badRequest } from '../../contract/errors.ts'
import type { PushKind } from '../../contract/records.ts'
import type { Log } from '../log.ts'
import type { PushStore } from '../storage/push.ts'
import type { Session, User, UserStore } from '../storage/users.ts'
import { webPushSubscription, type WebPushSender } from './sender.ts'

export interface PushDeps {
  store: PushStore
  users: UserStore
  sender: WebPushSender
  log: Log
  now?: () => number
}

/** What a browser's service worker is given: the message's sender, subject and place (all optional). */
export interface PushPayload {
  title: string
  body: string
  id: string
  folderId: string
  userId: string
}

interface NewMailFrame {
  notify?: unknown
  message?: { id?: unknown; folderId?: unknown; subject?: unknown; snippet?: unknown; from?: { name?: unknown; email?: unknown } }
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '')

export class Push {
  private readonly now: () => number

  constructor(private readonly deps: PushDeps) {
    this.now = deps.now ?? Date.now
  }

  async subscribe(user: User, session: Session, kind: PushKind, key: string, subscription: unknown): Promise<void> {
    const webPush = kind === 'webpush' ? webPushSubscription(subscription) : null
    if (kind === 'webpush' && !webPush) throw badRequest('subscription.keys must hold the browser\'s P-256 key (p256dh) and 16-byte secret (auth) in base64url')
    await this.deps.store.register({ kind, key, userId: user.id, sessionId: session.id, subscription: webPush, createdAt: this.now() })
    this.deps.log.info('push.registered', { userId: user.id, kind })
  }

  async unsubscribe(user: User, key: string, kind: PushKind): Promise<void> {
    if (await this.deps.store.withdraw(user.id, kind, key)) this.deps.log.info('push.withdrawn', { userId: user.id, kind })
  }

  devices(userId: string): Promise<number> {
    return this.deps.store.userDevices(userId)
  }

  /** A "message.new" frame for the user reached `taken` of their open connections. */
  async newMail(userId: string, frame: NewMailFrame, taken: number): Promise<void> {
    if (taken > 0 || frame.notify !== true || !frame.message) return
    const registrations = await this.deps.store.userRegistrations(userId, 'webpush')
    if (!registrations.length) return
    const user = await this.deps.users.userById(userId)
    if (!user || user.settings.notifications === false) return
    const from = { name: text(frame.message.from?.name), email: text(frame.message.from?.email) }
    if (user.settings.mutedSenders.includes(from.email.toLowerCase())) return
    const payload: PushPayload = {
      title: from.name || from.email,
      body: text(frame.message.subject) || text(frame.message.snippet),
      id: text(frame.message.id),
      folderId: text(frame.message.folderId),
      userId,
    }
    const json = JSON.stringify(payload)
    await Promise.all(registrations.map(async (registration) => {
      const subscription = webPushSubscription(registration.subscription)
      const outcome = subscription ? await this.deps.sender.send(subscription, json) : { sent: false as const, gone: true, reason: 'no subscription keys' }
      if (outcome.sent) return this.deps.log.info('push.sent', { userId })
      this.deps.log.warn('push.failed', { userId, reason: outcome.reason, dropped: outcome.gone })
      if (outcome.gone) await this.deps.store.forget(registration.kind, registration.key)
    }))
  }
}
