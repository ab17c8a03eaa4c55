// Sends one web push message (the `web-push` package: payload encrypted to the subscription's keys,
// the request signed with the service's VAPID key). Push addresses are given by clients, so a request
// goes only to a public address unless the transport says otherwise (tests on loopback).
import type { Agent } from 'node:https'
import { isIP } from 'node:net'
import { sendNotification, WebPushError } from 'web-push'
import { isPublicAddress } from '../mailboxes/autoconfig.ts'
import type { VapidKeys } from './vapid.ts'

export interface WebPushSubscription {
  endpoint: string
  keys: { p256dh: string; auth: string }
}

/** "sent"; "gone" when the push service no longer knows the subscription; otherwise why it failed. */
export type PushOutcome = { sent: true } | { sent: false; gone: boolean; reason: string }

export interface PushTransport {
  /** the agent push requests go through */
  agent: Agent
  /** false: only endpoints at public addresses (the agent's lookup refuses names that resolve elsewhere) */
  anyAddress: boolean
}

/** How long a push service keeps a message for a device that is offline: a day. */
const TTL_SECONDS = 24 * 3600
const TIMEOUT_MS = 10_000

/** The subscription as a client sent it, when it has what sending needs. */
export function webPushSubscription(value: unknown): WebPushSubscription | null {
  if (typeof value !== 'object' || value === null) return null
  const { endpoint, keys } = value as { endpoint?: unknown; keys?: { p256dh?: unknown; auth?: unknown } }
  if (typeof endpoint !== 'string' || typeof keys?.p256dh !== 'string' || typeof keys.auth !== 'string') return null
  // The browser's P-256 public key (an uncompressed point) and its 16-byte secret, as aes128gcm needs them.
  const point = Buffer.from(keys.p256dh, 'base64url')
  if (point.length !== 65 || point[0] !== 4 || Buffer.from(keys.auth, 'base64url').length !== 16) return null
  return { endpoint, keys: { p256dh: keys.p256dh, auth: keys.auth } }
}

export class WebPushSender {
  constructor(
    private readonly keys: VapidKeys,
    private readonly subject: string,
    private readonly transport: PushTransport,
  ) {}

  async send(subscription: WebPushSubscription, payload: string): Promise<PushOutcome> {
    let url: URL
    try {
      url = new URL(subscription.endpoint)
    } catch {
      return { sent: false, gone: true, reason: 'the endpoint is not a URL' }
    }
    // An address written out is not looked up, so the agent's check never sees it.
    const host = url.hostname.replace(/^\[(.*)\]$/, '$1')
    if (url.protocol !== 'https:' || (!this.transport.anyAddress && isIP(host) !== 0 && !isPublicAddress(host))) {
      return { sent: false, gone: true, reason: 'the endpoint is not a public https address' }
    }
    try {
      await sendNotification(subscription, payload, {
        vapidDetails: { subject: this.subject, publicKey: this.keys.publicKey, privateKey: this.keys.privateKey },
        TTL: TTL_SECONDS,
        urgency: 'normal',
        agent: this.transport.agent,
        timeout: TIMEOUT_MS,
      })
      return { sent: true }
    } catch (error) {
      if (error instanceof WebPushError) {
        return { sent: false, gone: error.statusCode === 404 || error.statusCode === 410, reason: `the push service answered ${error.statusCode}` }
      }
      return { sent: false, gone: false, reason: (error as Error).message }
    }
  }
}
