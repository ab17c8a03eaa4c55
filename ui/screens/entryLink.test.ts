import { describe, expect, test } from 'vitest'
import { composeFromQuery, looksLikeAddress, settingsTab } from './entryLink'

describe('looksLikeAddress', () => {
  test.each([
    ['ann@example.com', true],
    ['a@b.c', true],
    ['ann.lee+tag@mail.example.co.uk', true],
    ['@example.com', false],
    ['ann@', false],
    ['ann@example', false],
    ['ann@.com', false],
    ['ann@example.', false],
    ['ann@@example.com', false],
    ['ann@ex@ample.com', false],
    ['ann lee@example.com', false],
    ['<ann@example.com>', false],
    ['Ann <ann@example.com>', false],
    ['ann@exa\tmple.com', false],
    ['', false],
  ])('%j: %s', (piece, expected) => {
    expect(looksLikeAddress(piece)).toBe(expected)
  })
})

describe('composeFromQuery', () => {
  test('splits at commas and semicolons, trims, and drops malformed pieces', () => {
    const params = composeFromQuery({ to: 'ann@example.com; not-an-address ,bob@example.org' })
    expect(params.to).toEqual([
      { name: '', email: 'ann@example.com' },
      { name: '', email: 'bob@example.org' },
    ])
    expect(params.cc).toEqual([])
    expect(params.bcc).toEqual([])
  })

  test('reads cc, bcc, a one-line subject and the body as it is', () => {
    const params = composeFromQuery({
      cc: 'c@example.com',
      bcc: ['d@example.com', 'e@example.com'],
      subject: 'Hello\r\nthere\nfriend',
      body: 'Line one\nLine two',
    })
    expect(params.cc.map((a) => a.email)).toEqual(['c@example.com'])
    expect(params.bcc.map((a) => a.email)).toEqual(['d@example.com', 'e@example.com'])
    expect(params.subject).toBe('Hello there friend')
    expect(params.text).toBe('Line one\nLine two')
  })

  test('keeps at most 100 addresses per field', () => {
    const many = Array.from({ length: 150 }, (_, i) => `u${i}@example.com`).join(',')
    const params = composeFromQuery({ to: many })
    expect(params.to).toHaveLength(100)
    expect(params.to[99]?.email).toBe('u99@example.com')
  })

  test('missing and empty parameters give empty fields', () => {
    expect(composeFromQuery({ to: null })).toEqual({ to: [], cc: [], bcc: [], subject: '', text: '' })
  })
})

describe('settingsTab', () => {
  test.each([
    ['general', 'general'],
    ['accounts', 'accounts'],
    ['devices', 'devices'],
    ['profile', 'profile'],
    ['billing', 'general'],
    ['', 'general'],
    [undefined, 'general'],
    [['devices'], 'general'],
  ])('%j opens %j', (value, expected) => {
    expect(settingsTab(value)).toBe(expected)
  })
})
