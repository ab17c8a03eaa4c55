import { describe, expect, test } from 'vitest'
import { setLanguage } from '@/foundation/i18n'
import type { Session } from '@/foundation/platform/records'
import { useSessionsList } from './sessionsList'

const entry = (id: string): Session => ({ id, deviceName: id, platform: 'web', lastSeenAt: '2026-12-01T10:00:00Z' })

function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (error: unknown) => void
  const promise = new Promise<T>((yes, no) => ((resolve = yes), (reject = no)))
  return { promise, resolve, reject }
}

describe('the sessions list', () => {
  test('a late reply of an earlier load does not replace the newer list', async () => {
    const replies = [deferred<Session[]>(), deferred<Session[]>()]
    let call = 0
    const list = useSessionsList({ sessions: () => replies[call++]!.promise, revokeSession: async () => {} })
    const first = list.load()
    const second = list.load()
    replies[1]!.resolve([entry('new')])
    await second
    replies[0]!.resolve([entry('old')])
    await first
    expect(list.sessions.value.map((s) => s.id)).toEqual(['new'])
    expect(list.loading.value).toBe(false)
  })

  test('a failed load shows the error and keeps the previous list', async () => {
    setLanguage('en')
    let fail = false
    const list = useSessionsList({
      sessions: async () => {
        if (fail) throw new Error('offline')
        return [entry('a')]
      },
      revokeSession: async () => {},
    })
    await list.load()
    fail = true
    await list.load()
    expect(list.error.value).toBe('Could not load devices.')
    expect(list.sessions.value.map((s) => s.id)).toEqual(['a'])
  })

  test('a refused revoke keeps the row; an accepted one removes it', async () => {
    let refuse = true
    const list = useSessionsList({
      sessions: async () => [entry('a'), entry('b')],
      revokeSession: async () => {
        if (refuse) throw new Error('refused')
      },
    })
    await list.load()
    await expect(list.revoke('a')).rejects.toThrow('refused')
    expect(list.sessions.value).toHaveLength(2)
    refuse = false
    await list.revoke('a')
    expect(list.sessions.value.map((s) => s.id)).toEqual(['b'])
  })
})
