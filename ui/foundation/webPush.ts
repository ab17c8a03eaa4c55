// Push in browsers and mobile shells. Browsers get a service worker (offline start, notifications
// while no tab is open) and a web push subscription; mobile shells register their device's push
// token for the current session. The desktop shell has its own notifications and does none of it.
import { isNative } from './platform/bridge'
import { detectPlatform, isMobile } from './platform/device'
import { pushApi } from './platform/pushApi'
import type { PushDeviceKind } from './platform/records'

declare global {
  interface Window {
    /** Set by the UI while a session exists: a mobile shell calls it with a new device token. */
    __pelimoPushToken?: (token: unknown) => void
    /** Set by a mobile shell: the current device token, if already known. */
    __pelimoPush?: unknown
  }
}

export const SERVICE_WORKER_URL = '/sw.js'

/** Web push needs a browser (not a shell) with service workers, a push manager and notifications. */
export function pushSupported(): boolean {
  return (
    !isNative &&
    typeof navigator !== 'undefined' &&
    'serviceWorker' in navigator &&
    typeof window !== 'undefined' &&
    'PushManager' in window &&
    'Notification' in window
  )
}

/** Registers the worker in a browser; nothing inside a shell, without support, or on failure. */
export async function registerServiceWorker(): Promise<ServiceWorkerRegistration | undefined> {
  if (isNative || typeof navigator === 'undefined' || !('serviceWorker' in navigator)) return undefined
  try {
    return await navigator.serviceWorker.register(SERVICE_WORKER_URL)
  } catch {
    return undefined
  }
}

/** A base64url text (padding optional) as bytes. */
export function base64UrlToBytes(text: string): Uint8Array<ArrayBuffer> {
  const padded = text + '='.repeat((4 - (text.length % 4)) % 4)
  const binary = atob(padded.replace(/-/g, '+').replace(/_/g, '/'))
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return bytes
}

async function currentRegistration(): Promise<ServiceWorkerRegistration | undefined> {
  try {
    return (await navigator.serviceWorker.getRegistration()) ?? undefined
  } catch {
    return undefined
  }
}

/** Subscribes this browser and tells the service; false on any refusal or failure. */
export async function enableWebPush(): Promise<boolean> {
  if (!pushSupported()) return false
  const registration = (await currentRegistration()) ?? (await registerServiceWorker())
  if (!registration) return false
  if (Notification.permission !== 'granted') {
    let answer: NotificationPermission
    try {
      answer = await Notification.requestPermission()
    } catch {
      return false
    }
    if (answer !== 'granted') return false
  }
  try {
    const { publicKey } = await pushApi.vapid()
    const subscription =
      (await registration.pushManager.getSubscription()) ??
      (await registration.pushManager.subscribe({ userVisibleOnly: true, applicationServerKey: base64UrlToBytes(publicKey) }))
    await pushApi.subscribe(subscription.toJSON())
    return true
  } catch {
    return false
  }
}

/**
 * Withdraws this browser's subscription: first at the service (while the session is still valid),
 * then in the browser, so the next user of the browser neither sees this user's notifications nor
 * inherits the subscription. Failures are ignored.
 */
export async function disableWebPush(): Promise<void> {
  if (!pushSupported()) return
  const registration = await currentRegistration()
  let subscription: PushSubscription | null = null
  try {
    subscription = (await registration?.pushManager.getSubscription()) ?? null
  } catch {
    return
  }
  if (!subscription) return
  try {
    await pushApi.unsubscribe(subscription.endpoint)
  } catch {
    // The service forgets dead subscriptions on its own once pushes to them fail.
  }
  try {
    await subscription.unsubscribe()
  } catch {
    // Nothing more can be done from here.
  }
}

export async function webPushEnabled(): Promise<boolean> {
  if (!pushSupported()) return false
  try {
    return (await (await currentRegistration())?.pushManager.getSubscription()) != null
  } catch {
    return false
  }
}

// ---- mobile shells -----------------------------------------------------------------------------

let registeredToken = ''
let sessionKey = ''
/** The registration on its way, so that the same token handed again meanwhile is not sent twice. */
let registering: { session: string; token: string } | null = null

function deviceKind(): PushDeviceKind {
  return detectPlatform() === 'ios' ? 'apns' : 'fcm'
}

async function registerToken(token: unknown): Promise<void> {
  if (!sessionKey || typeof token !== 'string' || token === '' || token === registeredToken) return
  // The same token handed again while its registration is on its way is the same registration.
  if (registering?.session === sessionKey && registering.token === token) return
  const forSession = sessionKey
  const attempt = { session: forSession, token }
  registering = attempt
  try {
    await pushApi.registerDevice(deviceKind(), token)
    // A reply for a session that has since ended must not mark the token registered for the next.
    if (sessionKey === forSession) registeredToken = token
  } catch {
    // The next token delivery or session change tries again.
  } finally {
    if (registering === attempt) registering = null
  }
}

/** Follows the session: registers the device's token once per session (mobile shells only). */
export function initMobilePush(sessionId: string): void {
  if (!isMobile || typeof window === 'undefined') return
  if (sessionId !== sessionKey) registeredToken = ''
  sessionKey = sessionId
  if (!sessionId) {
    delete window.__pelimoPushToken
    return
  }
  window.__pelimoPushToken = (token) => void registerToken(token)
  const known = window.__pelimoPush ?? window.PelimoAndroid?.getPushToken?.()
  if (known) void registerToken(known)
}

/** Withdraws the registered token at sign-out (mobile shells only). */
export async function disableMobilePush(): Promise<void> {
  if (!isMobile || !registeredToken) return
  const token = registeredToken
  registeredToken = ''
  try {
    await pushApi.unregisterDevice(deviceKind(), token)
  } catch {
    // The session dies with sign-out anyway.
  }
}
