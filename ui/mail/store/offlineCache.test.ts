import { IDBFactory } from 'fake-indexeddb'
import { describe, expect, test } from 'vitest'
import type { Message } from '../../foundation/platform/records'
import { BODY_INDEX_KEY, createOfflineCache, MAX_BODIES, type OfflineCache } from './offlineCache'
import { full, row } from './testing'

function body(id: string): Message {
  return full(row(id))
}

function newCache(): OfflineCache {
  return createOfflineCache(new IDBFactory())
}

describe('keys and values', () => {
  test('set, get, del and clear round-trip plain values', async () => {
    const cache = newCache()
    await cache.set('accounts', [{ id: 'a1' }])
    expect(await cache.get('accounts')).toEqual([{ id: 'a1' }])
    await cache.del('accounts')
    expect(await cache.get('accounts')).toBeUndefined()
    await cache.set('folders', [])
    await cache.clear()
    expect(await cache.get('folders')).toBeUndefined()
  })

  test.each([
    ['no database facility', undefined],
    [
      'an open that throws',
      { open: () => { throw new Error('blocked by policy') } } as unknown as IDBFactory,
    ],
    [
      'an open that fails',
      {
        open: () => {
          const request = { onerror: null as null | (() => void) } as unknown as IDBOpenDBRequest
          queueMicrotask(() => request.onerror?.(new Event('error')))
          return request
        },
      } as unknown as IDBFactory,
    ],
  ])('%s behaves as an empty cache and never fails', async (_name, factory) => {
    const cache = createOfflineCache(factory)
    await expect(cache.set('accounts', [1])).resolves.toBeUndefined()
    await expect(cache.get('accounts')).resolves.toBeUndefined()
    await expect(cache.putBody('m1', body('m1'))).resolves.toBeUndefined()
    await expect(cache.getBody('m1')).resolves.toBeUndefined()
    await expect(cache.claim('u1')).resolves.toBeUndefined()
  })

  test('a value the database cannot store is dropped quietly', async () => {
    const cache = newCache()
    await expect(cache.set('bad', { run: () => 1 })).resolves.toBeUndefined()
    expect(await cache.get('bad')).toBeUndefined()
  })
})

describe('the body cache', () => {
  test('the 201st body evicts the one written least recently; rewriting moves a body to the end', async () => {
    const cache = newCache()
    for (let i = 0; i < MAX_BODIES; i++) await cache.putBody(`m${i}`, body(`m${i}`))
    await cache.putBody('m0', body('m0'))
    await cache.putBody('m200', body('m200'))
    const index = await cache.get<string[]>(BODY_INDEX_KEY)
    expect(index).toHaveLength(MAX_BODIES)
    expect(index!.at(-2)).toBe('m0')
    expect(index!.at(-1)).toBe('m200')
    expect(await cache.getBody('m1')).toBeUndefined()
    expect((await cache.getBody('m0'))!.id).toBe('m0')
  })

  test('concurrent writes list every stored body exactly once', async () => {
    const cache = newCache()
    const ids = Array.from({ length: 30 }, (_, i) => `m${i % 20}`)
    await Promise.all(ids.map((id) => cache.putBody(id, body(id))))
    const index = await cache.get<string[]>(BODY_INDEX_KEY)
    expect([...index!].sort()).toEqual([...new Set(ids)].sort())
  })
})

describe('ownership', () => {
  test('claiming for another user empties the cache first; the same user or an unknown one keeps it', async () => {
    const cache = newCache()
    await cache.claim('u1')
    await cache.set('accounts', ['of u1'])
    await cache.claim('u1')
    await cache.claim(null)
    expect(await cache.get('accounts')).toEqual(['of u1'])
    void cache.claim('u2')
    // A read issued right after the claim already waits for it.
    expect(await cache.get('accounts')).toBeUndefined()
  })

  test('reads and writes issued after clear wait for it', async () => {
    const cache = newCache()
    await cache.set('accounts', ['old'])
    void cache.clear()
    const write = cache.set('accounts', ['new'])
    expect(await cache.get('accounts')).toEqual(['new'])
    await write
  })
})
