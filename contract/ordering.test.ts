import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { compareKeys, decodeCursor, encodeCursor, type OrderKey } from './ordering.ts'

describe('the order of messages', () => {
  test('newer first; at one date the greater id as a plain string first, whatever the letters', () => {
    const keys: OrderKey[] = [
      { date: 1000, id: 'm-a' },
      { date: 3000, id: 'm-a' },
      { date: 2000, id: 'm-B' },
      { date: 2000, id: 'm-b' },
      { date: 2000, id: 'm-10' },
      { date: 2000, id: 'm-9' },
    ]
    assert.deepEqual([...keys].sort(compareKeys).map((k) => `${k.date}/${k.id}`), ['3000/m-a', '2000/m-b', '2000/m-B', '2000/m-9', '2000/m-10', '1000/m-a'])
  })

  test('is a total order: each pair compares one way round, and only a key with itself is equal', () => {
    const keys: OrderKey[] = [{ date: 5, id: 'x' }, { date: 5, id: 'y' }, { date: 6, id: 'x' }, { date: -1, id: '' }]
    for (const a of keys) {
      for (const b of keys) {
        assert.equal(Math.sign(compareKeys(a, b)) + Math.sign(compareKeys(b, a)), 0, `${JSON.stringify(a)} ${JSON.stringify(b)}`)
        assert.equal(compareKeys(a, b) === 0, a === b)
      }
    }
  })
})

describe('the paging cursor', () => {
  test('gives back the key it was made of, ids of any letters included', () => {
    for (const key of [{ date: 0, id: '' }, { date: Date.parse('2026-02-02T09:00:00Z'), id: 'm-Zx_9' }, { date: 8.64e15, id: 'я "quoted" \\ id' }]) {
      const cursor = encodeCursor(key)
      assert.match(cursor, /^[A-Za-z0-9_-]+$/, 'safe in a query string as it is')
      assert.deepEqual(decodeCursor(cursor), key)
    }
  })

  const foreign: [string, string][] = [
    ['empty text', ''],
    ['text that is not base64url JSON', 'garbage'],
    ['a JSON object', Buffer.from('{"date":1,"id":"m"}').toString('base64url')],
    ['one member', Buffer.from('[1]').toString('base64url')],
    ['three members', Buffer.from('[1,"m","x"]').toString('base64url')],
    ['a date as text', Buffer.from('["1","m"]').toString('base64url')],
    ['an id as a number', Buffer.from('[1,2]').toString('base64url')],
    ['a date that is no number', Buffer.from('[null,"m"]').toString('base64url')],
  ]
  for (const [what, cursor] of foreign) {
    test(`${what} is not a cursor`, () => {
      assert.equal(decodeCursor(cursor), null)
    })
  }
})
