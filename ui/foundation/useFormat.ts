// Formatters for dates, relative times, sizes, names, initials and avatar colours, all in the
// current UI language.
import { currentLocale, t } from './i18n'

/** A moment as the service sends it (ISO text or milliseconds) or as a Date. */
export type DateInput = Date | string | number

const DAY_MS = 86_400_000

function toDate(value: DateInput | null | undefined): Date | undefined {
  if (value === null || value === undefined || value === '') return undefined
  const date = value instanceof Date ? value : new Date(value)
  // An unreadable date shows as nothing rather than "Invalid Date" or a formatter exception.
  return Number.isNaN(date.getTime()) ? undefined : date
}

function localMidnight(date: Date): number {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime()
}

// The option sets in use; their formatters are built once per language because the message
// list formats a date for every row.
const styles = {
  time: { hour: '2-digit', minute: '2-digit' },
  weekday: { weekday: 'short' },
  dayMonth: { day: 'numeric', month: 'short' },
  dayMonthYear: { day: 'numeric', month: 'short', year: 'numeric' },
  full: { weekday: 'short', day: 'numeric', month: 'long', year: 'numeric', hour: '2-digit', minute: '2-digit' },
} satisfies Record<string, Intl.DateTimeFormatOptions>

const formatters = new Map<string, Intl.DateTimeFormat>()

function format(date: Date, style: keyof typeof styles): string {
  const key = `${currentLocale.value}:${style}`
  let formatter = formatters.get(key)
  if (!formatter) {
    formatter = new Intl.DateTimeFormat(currentLocale.value, styles[style])
    formatters.set(key, formatter)
  }
  return formatter.format(date)
}

/**
 * The date of a row in the message list: the time today, "Yesterday", the weekday within the
 * last week, else day and month (and the year when it is not the current one).
 */
export function formatListDate(value: DateInput | null | undefined, now: Date = new Date()): string {
  const date = toDate(value)
  if (!date) return ''
  // Rounded, because a day across a daylight-saving change is 23 or 25 hours long.
  const days = Math.round((localMidnight(now) - localMidnight(date)) / DAY_MS)
  if (days === 0) return format(date, 'time')
  if (days === 1) return t('list.yesterday')
  if (days >= 2 && days <= 6) return format(date, 'weekday')
  if (date.getFullYear() === now.getFullYear()) return format(date, 'dayMonth')
  return format(date, 'dayMonthYear')
}

/** The full date and time of a message: weekday, day, month, year, hour and minute. */
export function formatDateTime(value: DateInput | null | undefined): string {
  const date = toDate(value)
  if (!date) return ''
  return format(date, 'full')
}

/** How long ago: "now", minutes, hours, then the list date; "never" without a date. */
export function formatRelativeTime(value: DateInput | null | undefined, now: Date = new Date()): string {
  const date = toDate(value)
  if (!date) return t('settings.never')
  const minutes = Math.round((now.getTime() - date.getTime()) / 60_000)
  if (minutes < 1) return t('time.justNow')
  if (minutes < 60) return t('time.minutes', { n: minutes })
  const hours = Math.round(minutes / 60)
  if (hours < 24) return t('time.hours', { n: hours })
  return formatListDate(date, now)
}

/** Day, short month and year; empty without a date. */
export function formatDate(value: DateInput | null | undefined): string {
  const date = toDate(value)
  if (!date) return ''
  return format(date, 'dayMonthYear')
}

/** A byte count in B, KB, MB or GB (powers of 1024). */
export function formatSize(bytes: number): string {
  const n = Number.isFinite(bytes) && bytes > 0 ? bytes : 0
  if (n < 1024) return `${Math.round(n)} B`
  if (n < 1_048_576) return `${(n / 1024).toFixed(0)} KB`
  if (n < 1_073_741_824) return `${(n / 1_048_576).toFixed(1)} MB`
  return `${(n / 1_073_741_824).toFixed(1)} GB`
}

export interface AddressLike {
  name?: string | null
  email: string
}

/** The name of an address, or its e-mail when it has no name. */
export function addressLabel(address: AddressLike | null | undefined): string {
  if (!address) return ''
  return address.name?.trim() || address.email
}

export interface NamedLike {
  name?: string | null
  displayName?: string | null
  email?: string | null
}

/** One or two capital letters for an avatar; "?" when nothing usable is left. */
export function initials(source: string | NamedLike | null | undefined): string {
  let text: string
  if (typeof source === 'string') text = source
  else if (!source) text = ''
  else {
    const named = 'name' in source ? source.name : source.displayName
    text = named || source.email || ''
  }
  const pieces = text
    .replace(/[<>"]/g, '')
    .trim()
    .split(/[\s._-]+/)
    .filter((piece) => piece !== '')
  const first = (piece: string) => (Array.from(piece)[0] ?? '').toUpperCase()
  if (pieces.length === 0) return '?'
  if (pieces.length === 1) return first(pieces[0]!)
  return first(pieces[0]!) + first(pieces[pieces.length - 1]!)
}

/** A stable colour for a text (callers pass the lower-cased address). */
export function avatarColor(text: string): string {
  let hash = 0
  for (let i = 0; i < text.length; i++) hash = (Math.imul(hash, 31) + text.charCodeAt(i)) >>> 0
  return `oklch(0.7 0.12 ${hash % 360})`
}

/** The formatters, for components that prefer a composable. */
export function useFormat() {
  return {
    formatListDate,
    formatDateTime,
    formatRelativeTime,
    formatDate,
    formatSize,
    addressLabel,
    initials,
    avatarColor,
  }
}
