// Desktop self-update, driven from the UI: the shell's updater checks the service and installs the
// package; this module offers what it finds in the `ui` store and installs it when asked.
import { t } from './i18n'
import { invoke } from './platform/bridge'
import { isDesktop } from './platform/device'
import { appVersion } from './version'
import type { AvailableUpdate, ToastKind } from './ui'

export const FIRST_CHECK_DELAY_MS = 8000
export const CHECK_INTERVAL_MS = 21_600_000

/** The part of the `ui` store that holds the offer (the store itself in the application). */
export interface UpdateSlot {
  update: AvailableUpdate | null
  updating: boolean
  toast: (text: string, kind?: ToastKind) => void
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error)
}

/** Downloads and installs one found update, then restarts into it. A failure is shown and the
 *  offer stays, so the user can try again. */
async function install(slot: UpdateSlot, rid: number): Promise<void> {
  slot.updating = true
  try {
    await invoke('plugin:updater|download_and_install', { rid })
    await invoke('plugin:process|restart')
  } catch (error) {
    slot.toast(t('settings.updateFailed', { detail: errorText(error) }), 'error')
  } finally {
    slot.updating = false
  }
}

/** One check: an offer replaces the previous one; "nothing newer" withdraws an offer unless it
 *  is being installed. Failures are silent and the next check tries again. */
export async function checkOnce(slot: UpdateSlot): Promise<void> {
  let found
  try {
    found = await invoke('plugin:updater|check')
  } catch {
    return
  }
  if (found === null) {
    if (!slot.updating) slot.update = null
    return
  }
  const rid = found.rid
  slot.update = { version: found.version, install: () => install(slot, rid) }
}

/** Starts the checks (only inside the desktop shell): 8 s after start, and every six hours from
 *  start. Answers the function that stops them. */
export function checkForUpdates(slot: UpdateSlot, desktop: boolean = isDesktop): () => void {
  if (!desktop) return () => {}
  const first = setTimeout(() => void checkOnce(slot), FIRST_CHECK_DELAY_MS)
  const every = setInterval(() => void checkOnce(slot), CHECK_INTERVAL_MS)
  return () => {
    clearTimeout(first)
    clearInterval(every)
  }
}

/** The version that is running: the shell's own inside the desktop shell, else the UI build's. */
export async function runningVersion(desktop: boolean = isDesktop): Promise<string> {
  if (!desktop) return appVersion
  try {
    return await invoke('plugin:app|version')
  } catch {
    return appVersion
  }
}
