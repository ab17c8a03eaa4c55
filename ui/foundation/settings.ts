// The user's settings as the device sees them: the local copy that lets theme and language apply
// before the service answers, and the predicates that decide whether a sender may notify.
import { settingsWithDefaults, type Settings } from './platform/records'
import { readStored, writeStored } from './platform/storage'

export const SETTINGS_KEY = 'pelimo.settings'

/** Trimmed and lower-cased, the form addresses are compared in. */
export function normalizeEmail(email: string): string {
  return email.trim().toLowerCase()
}

export function isSenderMuted(settings: Pick<Settings, 'mutedSenders'>, email: string): boolean {
  const address = normalizeEmail(email)
  if (address === '') return false
  return (settings.mutedSenders ?? []).some((entry) => normalizeEmail(entry) === address)
}

/** Whether new mail from `email` may raise a notification. */
export function shouldNotify(settings: Pick<Settings, 'notifications' | 'mutedSenders'>, email: string): boolean {
  return settings.notifications !== false && !isSenderMuted(settings, email)
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

/** The local copy, always with an empty `mutedSenders`: muted senders are never kept on the device. */
export function loadLocalSettings(storage?: Storage | null): Settings {
  let parsed: unknown = null
  try {
    parsed = JSON.parse(readStored(SETTINGS_KEY, storage) ?? 'null')
  } catch {
    parsed = null
  }
  return { ...settingsWithDefaults(isRecord(parsed) ? (parsed as Partial<Settings>) : {}), mutedSenders: [] }
}

export function saveLocalSettings(settings: Settings, storage?: Storage | null): void {
  const { mutedSenders: _private, ...rest } = settings
  writeStored(SETTINGS_KEY, JSON.stringify(rest), storage)
}
