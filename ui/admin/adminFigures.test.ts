import { describe, expect, it } from 'vitest'
import { formatDate } from '@/foundation/useFormat'
import {
  compactJson,
  dayKeyDate,
  eventTime,
  funnelRows,
  headingFromTemplate,
  pausedTotal,
  providerRows,
  shortId,
  signupSeries,
} from './adminFigures'

describe('signupSeries', () => {
  // 00:30 UTC is already the next calendar day in Helsinki (the test zone) but not in UTC.
  const now = new Date('2026-03-01T00:30:00Z')

  it('gives exactly 30 UTC day keys, oldest first, ending with today', () => {
    const series = signupSeries([], now)
    expect(series).toHaveLength(30)
    expect(series[0]!.day).toBe('2026-01-31')
    expect(series[29]!.day).toBe('2026-03-01')
    expect(new Set(series.map((bar) => bar.day)).size).toBe(30)
  })

  it('takes each count from the matching day and scales to the largest', () => {
    const series = signupSeries(
      [
        { day: '2026-03-01', count: 4 },
        { day: '2026-02-27', count: 1 },
        { day: '2025-12-01', count: 99 },
      ],
      now,
    )
    expect(series[29]).toEqual({ day: '2026-03-01', count: 4, percent: 100 })
    expect(series[27]).toEqual({ day: '2026-02-27', count: 1, percent: 25 })
    // A day without sign-ups still shows a 2 % sliver; the out-of-range day is ignored.
    expect(series[28]).toEqual({ day: '2026-02-28', count: 0, percent: 2 })
  })

  it('draws 30 two-per-cent bars for all-zero data', () => {
    const series = signupSeries(undefined, now)
    expect(series.map((bar) => bar.percent)).toEqual(Array(30).fill(2))
  })

  it('formats a day key as the calendar day it names in the local zone', () => {
    expect(formatDate(dayKeyDate('2026-01-31'))).toBe(formatDate(new Date(2026, 0, 31, 12)))
    expect(dayKeyDate('2026-01-31').getDate()).toBe(31)
  })
})

describe('overview figures', () => {
  it('orders the funnel steps and sizes bars against the largest step', () => {
    const rows = funnelRows({ 'user.signup': 10, 'mailbox.added': 5, 'other.type': 100 })
    expect(rows.map((row) => [row.type, row.count, row.percent])).toEqual([
      ['user.signup', 10, 100],
      ['user.verified', 0, 0],
      ['mailbox.added', 5, 50],
      ['sync.paused', 0, 0],
    ])
    expect(rows.map((row) => row.labelKey)).toEqual(['admin.colCreated', 'admin.verified', 'admin.kpiMailboxes', ''])
  })

  it('gives zero-width funnel bars when nothing happened', () => {
    expect(funnelRows(undefined).map((row) => row.percent)).toEqual([0, 0, 0, 0])
  })

  it.each([
    [undefined, []],
    [{}, []],
    [
      { gmail: 2, '': 5, outlook: 3 },
      [
        { name: 'custom', count: 5 },
        { name: 'outlook', count: 3 },
        { name: 'gmail', count: 2 },
      ],
    ],
  ])('lists providers %j by count with the empty key as custom', (input, expected) => {
    expect(providerRows(input)).toEqual(expected)
  })

  it.each([
    [undefined, 0],
    [{}, 0],
    [{ inactive: 3, admin: 2 }, 5],
  ])('sums paused mailboxes of %j', (input, expected) => {
    expect(pausedTotal(input)).toBe(expected)
  })
})

describe('cell texts', () => {
  it.each([
    ['0123456789abcdef', '01234567…'],
    ['abc', 'abc…'],
  ])('shortens the user id %s', (id, expected) => {
    expect(shortId(id)).toBe(expected)
  })

  it('shows details as compact JSON, and nothing for a cycle', () => {
    expect(compactJson({ a: 1, b: ['x'] })).toBe('{"a":1,"b":["x"]}')
    const cyclic: Record<string, unknown> = {}
    cyclic.self = cyclic
    expect(compactJson(cyclic)).toBe('')
  })

  it.each([
    [' messages · ', 'messages'],
    [' сообщений · ', 'сообщений'],
    ['Synced ', 'Synced'],
  ])('makes the heading %j', (text, expected) => {
    expect(headingFromTemplate(text)).toBe(expected)
  })

  it('shows an event time in the locale, and nothing for an unreadable stamp', () => {
    const stamp = '2026-03-04T05:06:07Z'
    expect(eventTime(stamp)).toBe(new Date(stamp).toLocaleString())
    expect(eventTime('not a date')).toBe('')
  })
})
