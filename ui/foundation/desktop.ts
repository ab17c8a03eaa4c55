// The desktop shell's preferences, the launcher badge and the tray's compose item. All of it is
// background work: a failing shell command changes nothing the user sees and is not reported.
import { invoke, listen } from './platform/bridge'
import { isDesktop } from './platform/device'
import { readStored, writeStored } from './platform/storage'

export const DESKTOP_PREFS_KEY = 'pelimo.desktop'
const MAX_BADGE = 4294967295

export interface DesktopPrefs {
  /** Closing the window keeps the application running in the tray. */
  closeToTray: boolean
  /** The application starts at login (hidden, in the tray). */
  autostart: boolean
}

export const DEFAULT_DESKTOP_PREFS: Readonly<DesktopPrefs> = Object.freeze({ closeToTray: true, autostart: false })

/** The stored preferences over the defaults; members of the wrong kind keep their default. */
export function loadDesktopPrefs(): DesktopPrefs {
  const prefs: DesktopPrefs = { ...DEFAULT_DESKTOP_PREFS }
  try {
    const stored: unknown = JSON.parse(readStored(DESKTOP_PREFS_KEY) ?? '{}')
    if (typeof stored !== 'object' || stored === null) return prefs
    const { closeToTray, autostart } = stored as Partial<Record<keyof DesktopPrefs, unknown>>
    if (typeof closeToTray === 'boolean') prefs.closeToTray = closeToTray
    if (typeof autostart === 'boolean') prefs.autostart = autostart
  } catch {
    // Unreadable preferences: the defaults.
  }
  return prefs
}

/** Stores `prefs` and makes the shell follow them: close-to-tray, then start at login. */
export async function applyDesktopPrefs(prefs: DesktopPrefs): Promise<void> {
  if (!isDesktop) return
  writeStored(DESKTOP_PREFS_KEY, JSON.stringify({ closeToTray: prefs.closeToTray, autostart: prefs.autostart }))
  try {
    await invoke('set_desktop_prefs', { closeToTray: prefs.closeToTray })
  } catch {
    // The shell keeps its previous choice.
  }
  try {
    const enabled = await invoke('plugin:autostart|is_enabled')
    if (prefs.autostart && enabled !== true) await invoke('plugin:autostart|enable')
    else if (!prefs.autostart && enabled === true) await invoke('plugin:autostart|disable')
  } catch {
    // Start at login stays as it was.
  }
}

/** Whether the system starts the application at login, or null when the shell cannot tell. */
export async function autostartEnabled(): Promise<boolean | null> {
  if (!isDesktop) return null
  try {
    return (await invoke('plugin:autostart|is_enabled')) === true
  } catch {
    return null
  }
}

let lastBadge: number | undefined

/** Shows `count` on the launcher badge (0 clears it); the same value is sent only once. */
export function updateBadge(count: number): void {
  if (!isDesktop) return
  // Optimistic unread counts can briefly dip below zero or turn fractional; the shell accepts
  // only whole numbers in its range.
  const badge = Number.isFinite(count) ? Math.min(MAX_BADGE, Math.max(0, Math.floor(count))) : 0
  if (badge === lastBadge) return
  lastBadge = badge
  invoke('set_badge', { count: badge }).catch(() => undefined)
}

/** Calls `handler` whenever the tray's compose item is chosen; resolves to the unsubscribe function. */
export async function onTrayCompose(handler: () => void): Promise<() => void> {
  if (!isDesktop) return () => {}
  try {
    return await listen('tray:compose', () => handler())
  } catch {
    return () => {}
  }
}
