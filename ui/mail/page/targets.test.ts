import { describe, expect, test } from 'vitest'
import { expandToConversations, sharedAccount } from './targets'

const rows = [
  { id: 'a3', accountId: 'acc1', thread: { count: 3, unread: 0, ids: ['a3', 'a2', 'a1'], participants: [] } },
  { id: 'b1', accountId: 'acc1' },
  { id: 'c1', accountId: 'acc2' },
]

describe('command targets', () => {
  test.each([
    [['a3'], ['a3', 'a2', 'a1']],
    [['a2'], ['a3', 'a2', 'a1']],
    [['b1', 'a1'], ['b1', 'a3', 'a2', 'a1']],
    [['zz'], ['zz']],
  ])('%o widens to %o', (ids, targets) => {
    expect(expandToConversations(rows, ids)).toEqual(targets)
  })

  test.each([
    [['a3', 'b1'], null, 'acc1'],
    [['a3', 'c1'], null, null],
    [['zz'], 'acc9', 'acc9'],
    [['zz'], null, null],
    [[], 'acc1', null],
  ])('account of %o (fallback %s) is %s', (ids, fallback, account) => {
    expect(sharedAccount(rows, ids, fallback)).toBe(account)
  })
})
