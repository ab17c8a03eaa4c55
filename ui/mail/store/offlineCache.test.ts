import { IDBFactory } from 'fake-indexeddb'
import { describe, expect, test } from 'vitest'
import type { Message } from '../../foundation/platform/records'
import { BODY_INDEX_KEY, createOfflineCache, LIST_HEAD_ROWS, listHeadKey, MAX_BODIES, type OfflineCache } from './offlineCache'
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

describe('a list and its first rows', () => {
  const listKey = 'list:unified:inbox:t'
  const rows = (count: number) => Array.from({ length: count }, (_, i) => row(`r${i}`))
  const ids = (value: unknown) => (value as { id: string }[] | undefined)?.map((r) => r.id)

  test('a list is written with its first rows beside it, and deleted with them', async () => {
    const cache = newCache()
    await cache.set(listKey, rows(LIST_HEAD_ROWS + 50))
    expect(ids(await cache.get(listHeadKey(listKey)))).toEqual(ids(rows(LIST_HEAD_ROWS)))
    expect(ids(await cache.getListHead(listKey))).toEqual(ids(rows(LIST_HEAD_ROWS)))
    expect(await cache.get<unknown[]>(listKey)).toHaveLength(LIST_HEAD_ROWS + 50)
    // A shorter list replaces the longer one's head too.
    await cache.set(listKey, rows(3))
    expect(ids(await cache.getListHead(listKey))).toEqual(['r0', 'r1', 'r2'])
    await cache.del(listKey)
    expect(await cache.get(listHeadKey(listKey))).toBeUndefined()
    expect(await cache.getListHead(listKey)).toBeUndefined()
  })

  test('other keys get no head', async () => {
    const cache = newCache()
    await cache.set('accounts', rows(LIST_HEAD_ROWS + 1))
    expect(await cache.get(listHeadKey('accounts'))).toBeUndefined()
  })

  test('a list stored without its head (by an earlier version) is read whole', async () => {
    const factory = new IDBFactory()
    const cache = createOfflineCache(factory)
    await cache.set('accounts', [])
    // Written straight into the store, as an earlier version of the page left it.
    await new Promise<void>((resolve, reject) => {
      const open = factory.open('pelimo', 1)
      open.onsuccess = () => {
        const transaction = open.result.transaction('kv', 'readwrite')
        transaction.objectStore('kv').put(rows(150), listKey)
        transaction.oncomplete = () => {
          open.result.close()
          resolve()
        }
        transaction.onerror = () => reject(transaction.error)
      }
    })
    expect(await cache.getListHead(listKey)).toHaveLength(150)
  })

  test('a read-ahead of the head is not handed out after the list is written', async () => {
    const cache = newCache()
    await cache.set(listKey, rows(2))
    cache.readAhead(listHeadKey(listKey))
    expect(ids(await cache.getListHead(listKey))).toEqual(['r0', 'r1'])
    await cache.set(listKey, [row('new')])
    expect(ids(await cache.getListHead(listKey))).toEqual(['new'])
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

describe('reads shared while on their way', () => {
  // Counts the database's own reads of one key.
  function counted(): { cache: OfflineCache; reads: (key: string) => number } {
    const factory = new IDBFactory()
    const seen: string[] = []
    const open = factory.open.bind(factory)
    factory.open = (...args: Parameters<IDBFactory['open']>) => {
      const request = open(...args)
      request.addEventListener('success', () => {
        const db = request.result
        const transaction = db.transaction.bind(db)
        db.transaction = ((...targs: Parameters<IDBDatabase['transaction']>) => {
          const tx = transaction(...targs)
          const objectStore = tx.objectStore.bind(tx)
          tx.objectStore = (name: string) => {
            const store = objectStore(name)
            const get = store.get.bind(store)
            store.get = (key: IDBValidKey | IDBKeyRange) => {
              seen.push(String(key))
              return get(key)
            }
            return store
          }
          return tx
        }) as IDBDatabase['transaction']
      })
      return request
    }
    return { cache: createOfflineCache(factory), reads: (key) => seen.filter((k) => k === key).length }
  }

  test('readers of one key at once get one read and the same rows', async () => {
    const { cache, reads } = counted()
    await cache.set('list:unified:inbox:t', [row('r1'), row('r2')])
    const [first, second] = await Promise.all([cache.get('list:unified:inbox:t'), cache.get('list:unified:inbox:t')])
    expect(first).toBe(second)
    expect(reads('list:unified:inbox:t')).toBe(1)
    // Once it has arrived, the next reader reads again.
    await cache.get('list:unified:inbox:t')
    expect(reads('list:unified:inbox:t')).toBe(2)
  })

  test('a reader after a write gets the written value, not the read on its way', async () => {
    const { cache } = counted()
    await cache.set('folders', ['old'])
    const before = cache.get('folders')
    void cache.set('folders', ['new'])
    const after = cache.get('folders')
    expect([await before, await after]).toEqual([['old'], ['new']])
  })

  test.each([
    ['claimed for another user', (cache: OfflineCache) => void cache.claim('u2')],
    ['cleared', (cache: OfflineCache) => void cache.clear()],
  ])('a reader after the cache was %s never gets the earlier rows', async (_name, change) => {
    const { cache } = counted()
    await cache.claim('u1')
    await cache.set('accounts', ['of u1'])
    const before = cache.get('accounts')
    change(cache)
    const after = cache.get('accounts')
    expect([await before, await after]).toEqual([['of u1'], undefined])
  })

  test('a read-ahead serves its readers, also across a claim by the same user, until the key is written', async () => {
    const { cache, reads } = counted()
    await cache.claim('u1')
    await cache.set('list:unified:inbox:t', [row('r1')])
    cache.readAhead('list:unified:inbox:t')
    await cache.claim('u1')
    const first = await cache.get('list:unified:inbox:t')
    expect(await cache.get('list:unified:inbox:t')).toBe(first)
    expect(reads('list:unified:inbox:t')).toBe(1)
    const written = [row('r2')]
    await cache.set('list:unified:inbox:t', written)
    expect(await cache.get('list:unified:inbox:t')).toEqual(written)
    expect(reads('list:unified:inbox:t')).toBe(2)
  })

  test('a read-ahead from before a claim by another user is never handed over', async () => {
    const { cache } = counted()
    await cache.claim('u1')
    await cache.set('accounts', ['of u1'])
    cache.readAhead('accounts')
    await cache.claim('u2')
    expect(await cache.get('accounts')).toBeUndefined()
  })
})
