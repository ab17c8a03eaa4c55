import { afterEach, beforeEach, describe, expect, test } from 'vitest'
import { setLanguage } from './i18n'
import {
  addressLabel,
  avatarColor,
  formatDate,
  formatDateTime,
  formatListDate,
  formatRelativeTime,
  formatSize,
  initials,
} from './useFormat'

// The unit-test configuration fixes TZ=Europe/Helsinki (UTC+2, UTC+3 in summer).
const at = (text: string) => new Date(text)

beforeEach(() => setLanguage('en'))
afterEach(() => setLanguage('en'))

test('the tests run in the fixed time zone', () => {
  expect(at('2026-01-15T12:00:00').getTimezoneOffset()).toBe(-120)
  expect(at('2026-07-15T12:00:00').getTimezoneOffset()).toBe(-180)
})

describe('formatListDate', () => {
  const now = at('2026-12-16T00:10:00')

  test.each([
    ['a moment earlier today', '2026-12-16T00:05:00', '12:05 AM'],
    ['23:50 the evening before, seen just after midnight', '2026-12-15T23:50:00', 'Yesterday'],
    ['the first minute of yesterday', '2026-12-15T00:00:00', 'Yesterday'],
    ['two days ago', '2026-12-14T23:59:00', 'Mon'],
    ['six days ago', '2026-12-10T08:00:00', 'Thu'],
    ['seven days ago', '2026-12-09T08:00:00', 'Dec 9'],
    ['earlier this year', '2026-01-01T00:00:00', 'Jan 1'],
    ['last year', '2025-12-31T23:00:00', 'Dec 31, 2025'],
    ['later today', '2026-12-16T23:59:00', '11:59 PM'],
    ['tomorrow (a future date)', '2026-12-17T09:00:00', 'Dec 17'],
    ['next year (a future date)', '2027-02-01T09:00:00', 'Feb 1, 2027'],
  ])('%s', (_, date, expected) => {
    expect(formatListDate(at(date), now).replace(/\s/g, ' ')).toBe(expected)
  })

  test('today shows hour and minute with two digits each', () => {
    setLanguage('ru')
    expect(formatListDate(at('2026-12-16T07:05:00'), at('2026-12-16T20:00:00'))).toBe('07:05')
  })

  test('a day across the spring clock change still counts as one day', () => {
    // 29 March 2026 is 23 hours long in Helsinki.
    expect(formatListDate(at('2026-03-29T00:30:00'), at('2026-03-30T00:15:00'))).toBe('Yesterday')
    expect(formatListDate(at('2026-10-24T23:30:00'), at('2026-10-26T00:15:00'))).toBe('Sat')
  })

  test('Russian names for yesterday, weekdays and months', () => {
    setLanguage('ru')
    expect(formatListDate(at('2026-12-15T10:00:00'), now)).toBe('Вчера')
    expect(formatListDate(at('2026-12-10T10:00:00'), now)).toBe('чт')
    expect(formatListDate(at('2025-03-05T10:00:00'), now)).toBe('5 мар. 2025 г.')
  })

  test('accepts the service’s ISO texts and ignores what is not a date', () => {
    expect(formatListDate('2026-12-15T21:50:00Z', now)).toBe('Yesterday')
    expect(formatListDate('not a date', now)).toBe('')
    expect(formatListDate(null, now)).toBe('')
  })
})

describe('formatRelativeTime', () => {
  const now = at('2026-12-16T12:00:00')
  const ago = (seconds: number) => new Date(now.getTime() - seconds * 1000)

  test.each([
    ['no date', undefined, 'never'],
    ['20 seconds', ago(20), 'now'],
    ['29 seconds', ago(29), 'now'],
    ['30 seconds (halves round up)', ago(30), '1m'],
    ['a date in the future', ago(-300), 'now'],
    ['59 minutes', ago(59 * 60), '59m'],
    ['59 minutes 29 seconds', ago(59 * 60 + 29), '59m'],
    ['59 minutes 40 seconds', ago(59 * 60 + 40), '1h'],
    ['89 minutes', ago(89 * 60), '1h'],
    ['90 minutes', ago(90 * 60), '2h'],
    ['23 hours 29 minutes', ago(23 * 3600 + 29 * 60), '23h'],
    ['23 hours 30 minutes', ago(23 * 3600 + 30 * 60), 'Yesterday'],
    ['three days', ago(3 * 86400), 'Sun'],
  ])('%s', (_, date, expected) => {
    expect(formatRelativeTime(date, now)).toBe(expected)
  })

  test('Russian units', () => {
    setLanguage('ru')
    expect(formatRelativeTime(ago(5 * 60), now)).toBe('5 мин')
    expect(formatRelativeTime(ago(3 * 3600), now)).toBe('3 ч')
    expect(formatRelativeTime(ago(10), now)).toBe('сейчас')
    expect(formatRelativeTime(null, now)).toBe('никогда')
  })
})

describe('formatDate and formatDateTime', () => {
  test('day, short month and year; nothing without a date', () => {
    expect(formatDate(at('2026-03-05T10:00:00'))).toBe('Mar 5, 2026')
    expect(formatDate(undefined)).toBe('')
    expect(formatDate('')).toBe('')
    setLanguage('ru')
    expect(formatDate(at('2026-03-05T10:00:00'))).toBe('5 мар. 2026 г.')
  })

  test('the full date names the weekday, the month and the time', () => {
    expect(formatDateTime(at('2026-03-05T09:07:00'))).toMatch(/^Thu, March 5, 2026.*09:07\sAM$/)
    setLanguage('ru')
    expect(formatDateTime(at('2026-03-05T21:07:00'))).toBe('чт, 5 марта 2026 г. в 21:07')
  })
})

describe('formatSize', () => {
  test.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '2 KB'],
    [1048575, '1024 KB'],
    [1048576, '1.0 MB'],
    [1572864, '1.5 MB'],
    [1073741823, '1024.0 MB'],
    [1073741824, '1.0 GB'],
    [5 * 1073741824, '5.0 GB'],
    [-5, '0 B'],
    [Number.NaN, '0 B'],
  ])('%d bytes is %s', (bytes, expected) => {
    expect(formatSize(bytes)).toBe(expected)
  })

  test('units are the same in Russian', () => {
    setLanguage('ru')
    expect(formatSize(1572864)).toBe('1.5 MB')
  })
})

describe('addressLabel', () => {
  test.each([
    [null, ''],
    [{ name: '  Ann Lee ', email: 'ann@example.com' }, 'Ann Lee'],
    [{ name: '   ', email: 'ann@example.com' }, 'ann@example.com'],
    [{ name: null, email: 'ann@example.com' }, 'ann@example.com'],
    [{ email: 'ann@example.com' }, 'ann@example.com'],
  ])('%j gives %j', (address, expected) => {
    expect(addressLabel(address)).toBe(expected)
  })
})

describe('initials', () => {
  test.each([
    ['Anna Maria Lee', 'AL'],
    ['anna', 'A'],
    ['"Lee, Ann" <ann@example.com>', 'LC'],
    ['john.smith@example.com', 'JC'],
    ['mary-jane_watson', 'MW'],
    ['  ', '?'],
    ['<>""', '?'],
    ['._-', '?'],
    ['élise durand', 'ÉD'],
    ['😀 smile', '😀S'],
    ['иван петров', 'ИП'],
  ])('text %j gives %j', (text, expected) => {
    expect(initials(text)).toBe(expected)
  })

  test.each([
    [{ name: 'Ann Lee', email: 'x@example.com' }, 'AL'],
    [{ name: '', email: 'bob.stone@example.com' }, 'BC'],
    [{ name: '', displayName: 'Ignored Because Name Exists', email: 'bob@example.com' }, 'BC'],
    [{ displayName: 'Chris Park', email: 'c@example.com' }, 'CP'],
    [{ displayName: null, email: 'dana@example.com' }, 'DC'],
    [{ email: '' }, '?'],
    [null, '?'],
  ])('record %j gives %j', (record, expected) => {
    expect(initials(record)).toBe(expected)
  })
})

describe('avatarColor', () => {
  // Worked out by hand: hash = hash × 31 + code unit, kept to 32 bits, then modulo 360.
  test.each([
    ['', 0],
    ['a', 97],
    ['ab', 225], // 97 × 31 + 98 = 3105
    ['alice@example.com', 61], // 2145772861 after wrapping
    ['bob.smith@mail.example.org', 95],
    ['иван@почта.рф', 69],
    ['😀@x.io', 153], // the emoji counts as two code units
  ])('%j has hue %d', (text, hue) => {
    expect(avatarColor(text)).toBe(`oklch(0.7 0.12 ${hue})`)
  })

  test('the same address always gets the same colour', () => {
    const first = avatarColor('someone@example.com')
    for (let i = 0; i < 3; i++) expect(avatarColor('someone@example.com')).toBe(first)
    expect(avatarColor('someone@example.net')).not.toBe(first)
  })
})
