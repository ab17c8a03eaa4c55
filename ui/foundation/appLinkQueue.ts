// The one queue between every source of app links and the router. Links are validated, then
// opened one after another in arrival order, each only after the router's first navigation (and
// so after the guard has decided where start-up goes).
import type { Router } from 'vue-router'
import { resolveAppLink } from './appLinks'
import { invoke, isNative, listen } from './platform/bridge'
import { api } from './platform/serviceClient'

export const OPEN_LINK_MESSAGE = 'pelimo:open-link'

declare global {
  interface Window {
    /** The link handler, published for shells. */
    __pelimoOpenLink?: (link: unknown) => void
    /** One link a shell leaves for the UI to open at start. */
    __pelimoPendingLink?: unknown
    /** The Android shell's bridge. */
    PelimoAndroid?: { takePendingLink?: () => string | null | undefined; getPushToken?: () => string | null | undefined }
  }
}

type AppRouter = Pick<Router, 'isReady' | 'push'>

let handler: ((link: unknown) => void) | null = null

/** Links arriving at run time are judged against the service the client talks to. */
export function linkBase(): string {
  return api.server === '' ? window.location.origin : api.server
}

/** Opens `link` in the UI; false when it is not an app link or the queue is not installed yet. */
export function openAppLink(link: unknown): boolean {
  if (!handler || resolveAppLink(link, linkBase()) === null) return false
  handler(link)
  return true
}

function createHandler(router: AppRouter): (link: unknown) => void {
  let chain: Promise<void> = Promise.resolve()
  return (link) => {
    const path = resolveAppLink(link, linkBase())
    if (path === null) return
    chain = chain
      .then(async () => {
        await router.isReady()
        // The window may be hidden in the tray; failing to raise it must not lose the link.
        if (isNative) await invoke('show_main_window').catch(() => undefined)
        await router.push(path)
      })
      .catch(() => undefined)
  }
}

function asLinkList(payload: unknown): unknown[] {
  return Array.isArray(payload) ? payload : []
}

function listenToServiceWorker(handle: (link: unknown) => void): void {
  const worker = typeof navigator === 'undefined' ? undefined : navigator.serviceWorker
  worker?.addEventListener('message', (event: MessageEvent<unknown>) => {
    const data = event.data
    if (typeof data !== 'object' || data === null) return
    const { type, url } = data as { type?: unknown; url?: unknown }
    if (type !== OPEN_LINK_MESSAGE || resolveAppLink(url, linkBase()) === null) return
    // The answer tells the worker not to navigate the page itself, so an open draft survives.
    event.ports[0]?.postMessage('accepted')
    handle(url)
  })
}

async function takeNotificationLink(handle: (link: unknown) => void): Promise<void> {
  try {
    const link = await invoke('take_notification_link')
    if (typeof link === 'string') handle(link)
  } catch {
    // No link is waiting, or the shell could not hand it over.
  }
}

async function listenToShell(handle: (link: unknown) => void): Promise<void> {
  // A second launch delivers its links as an event; the first delivery means the launch links
  // (which may be the same ones) were already handled and must not open twice.
  let delivered = false
  try {
    await listen('deep-link://new-url', (payload) => {
      delivered = true
      for (const link of asLinkList(payload)) handle(link)
    })
  } catch {
    // Without the deep-link event the launch links below still open.
  }
  try {
    const launch = await invoke('plugin:deep-link|get_current')
    if (!delivered) for (const link of asLinkList(launch)) handle(link)
  } catch {
    // Started without links.
  }
  try {
    await listen('notification:open', () => void takeNotificationLink(handle))
  } catch {
    // Clicks on notifications will then only open the window.
  }
  // A notification clicked before the page was ready left its link waiting.
  await takeNotificationLink(handle)
}

/** Installs the link handler and all its sources. */
export async function initAppLinks(router: AppRouter): Promise<void> {
  if (handler) return
  const handle = createHandler(router)
  handler = handle
  window.__pelimoOpenLink = handle

  const android = window.PelimoAndroid
  if (typeof android?.takePendingLink === 'function') {
    const pending = android.takePendingLink()
    if (pending) handle(pending)
  }
  if (window.__pelimoPendingLink !== undefined) {
    const pending = window.__pelimoPendingLink
    delete window.__pelimoPendingLink
    handle(pending)
  }

  if (!isNative) {
    listenToServiceWorker(handle)
    return
  }
  await listenToShell(handle)
}
