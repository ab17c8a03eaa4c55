// The overview's derived figures: the sign-up series, the funnel and the providers. Pure, so that
// the day keys and the bar sizes can be checked without a browser.

export const CHART_DAYS = 30
/** A day without sign-ups still shows a sliver, so the chart reads as 30 days and not as gaps. */
export const MIN_BAR_PERCENT = 2

const DAY_MS = 86_400_000

export interface SignupBar {
  /** UTC calendar date, year-month-day. */
  day: string
  count: number
  /** Bar height in per cent of the chart. */
  percent: number
}

/**
 * Exactly 30 days ending with today, oldest first. The keys are UTC dates so they match the
 * service's `day` members whatever the viewer's time zone.
 */
export function signupSeries(signupsByDay: ReadonlyArray<{ day: string; count: number }> | undefined, now: Date): SignupBar[] {
  const counts = new Map<string, number>()
  for (const entry of signupsByDay ?? []) {
    if (typeof entry?.day === 'string' && Number.isFinite(entry.count)) counts.set(entry.day, entry.count)
  }
  const days: Array<{ day: string; count: number }> = []
  for (let back = CHART_DAYS - 1; back >= 0; back--) {
    const day = new Date(now.getTime() - back * DAY_MS).toISOString().slice(0, 10)
    days.push({ day, count: counts.get(day) ?? 0 })
  }
  const largest = Math.max(1, ...days.map((d) => d.count))
  return days.map((d) => ({ ...d, percent: Math.max(MIN_BAR_PERCENT, (d.count / largest) * 100) }))
}

/**
 * A UTC day key as a local Date at noon of the same calendar day, so that formatting it in any
 * time zone shows the day the key names.
 */
export function dayKeyDate(day: string): Date {
  const [year, month, date] = day.split('-').map(Number)
  return new Date(year!, (month ?? 1) - 1, date ?? 1, 12)
}

export interface FunnelStep {
  type: string
  /** Catalogue key of the label; empty when the type itself is shown. */
  labelKey: string
}

export const FUNNEL_STEPS: readonly FunnelStep[] = [
  { type: 'user.signup', labelKey: 'admin.colCreated' },
  { type: 'user.verified', labelKey: 'admin.verified' },
  { type: 'mailbox.added', labelKey: 'admin.kpiMailboxes' },
  { type: 'sync.paused', labelKey: '' },
]

export interface FunnelRow extends FunnelStep {
  count: number
  percent: number
}

export function funnelRows(funnel30d: Record<string, number> | undefined): FunnelRow[] {
  const rows = FUNNEL_STEPS.map((step) => {
    const count = funnel30d?.[step.type]
    return { ...step, count: typeof count === 'number' && Number.isFinite(count) ? count : 0 }
  })
  const largest = Math.max(1, ...rows.map((row) => row.count))
  return rows.map((row) => ({ ...row, percent: (row.count / largest) * 100 }))
}

/** Providers from the most mailboxes to the fewest; the empty key stands for custom servers. */
export function providerRows(byProvider: Record<string, number> | undefined): Array<{ name: string; count: number }> {
  return Object.entries(byProvider ?? {})
    .map(([key, count]) => ({ name: key === '' ? 'custom' : key, count }))
    .sort((a, b) => b.count - a.count)
}

export function pausedTotal(pausedByReason: Record<string, number> | undefined): number {
  return Object.values(pausedByReason ?? {}).reduce((sum, n) => sum + (Number.isFinite(n) ? n : 0), 0)
}

/** The first 8 characters of a user id and an ellipsis. */
export function shortId(id: string): string {
  return `${id.slice(0, 8)}…`
}

/** Event details as one line of JSON; details that cannot be serialised show as nothing. */
export function compactJson(value: unknown): string {
  try {
    return JSON.stringify(value ?? {}) ?? ''
  } catch {
    return ''
  }
}

/** A heading made of a catalogue text with an empty placeholder, its dangling separator removed. */
export function headingFromTemplate(text: string): string {
  return text.replace(/\s*·\s*$/, '').trim()
}

/** An event's time in the reader's locale; an unreadable stamp shows as nothing rather than "Invalid Date". */
export function eventTime(value: string): string {
  const date = new Date(value)
  return Number.isNaN(date.getTime()) ? '' : date.toLocaleString()
}
