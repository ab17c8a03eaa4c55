// The offline cache: one browser database "pelimo" (version 1) with one object store "kv" whose keys
// are given with each write. It keeps the last known accounts, folders, the rows of each view and the
// 200 most recently written full messages, so the workspace opens with content before the service
// answers and still shows mail when the service cannot be reached.
//
// Every operation resolves and none ever fails: a browser without a database, a blocked or failed
// open, a failed transaction or an exception all behave like an empty cache.
//
// The cache belongs to one user: "owner" holds the id of the user whose mail it holds, and claiming
// it for somebody else empties it first, so nothing of one user's mail is ever shown to the next.
import type { Message } from '../../foundation/platform/records'
import { dropSnapshot } from '../../foundation/snapshot'

export const DB_NAME = 'pelimo'
export const DB_VERSION = 1
export const STORE_NAME = 'kv'
export const OWNER_KEY = 'owner'
export const BODY_INDEX_KEY = 'body:index'
export const MAX_BODIES = 200

export const bodyKey = (id: string): string => `body:${id}`

/**
 * A view's list may hold thousands of rows, and the database hands a value back only whole: reading
 * it takes far longer than a start can spare. Its first rows are therefore kept beside it under
 * "head:" + its key, written in the same transaction, so that a start reads a screenful.
 */
export const LIST_HEAD_ROWS = 100
export const listHeadKey = (listKey: string): string => `head:${listKey}`
const isListKey = (key: string): boolean => key.startsWith('list:')

export interface OfflineCache {
  get<T>(key: string): Promise<T | undefined>
  /**
   * The first rows of the list under `listKey` (the whole list where it was stored without them).
   * Shares a read-ahead of `listHeadKey(listKey)`.
   */
  getListHead<T>(listKey: string): Promise<T[] | undefined>
  /** Starts reading `key` for readers still to come: they share this read until `key` is written. */
  readAhead(key: string): void
  /** Writing or deleting a list ("list:" keys) writes or deletes its head with it. */
  set(key: string, value: unknown): Promise<void>
  del(key: string): Promise<void>
  /** Stores a full message and keeps "body:index" listing each stored body once, at most 200. */
  putBody(id: string, message: Message): Promise<void>
  getBody(id: string): Promise<Message | undefined>
  /** Deletes every key; later operations wait for it. */
  clear(): Promise<void>
  /**
   * Makes the cache `userId`'s: another user's cache is emptied first. Null (the user is not known,
   * as in an offline start) keeps whatever the cache holds. Later operations wait for it.
   */
  claim(userId: string | null): Promise<void>
}

function requestResult<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result)
    request.onerror = () => reject(request.error ?? new Error('request failed'))
  })
}

function openDatabase(factory: IDBFactory | undefined): Promise<IDBDatabase | null> {
  return new Promise((resolve) => {
    try {
      if (!factory) {
        resolve(null)
        return
      }
      const request = factory.open(DB_NAME, DB_VERSION)
      request.onupgradeneeded = () => {
        if (!request.result.objectStoreNames.contains(STORE_NAME)) request.result.createObjectStore(STORE_NAME)
      }
      request.onsuccess = () => resolve(request.result)
      request.onerror = () => resolve(null)
      request.onblocked = () => resolve(null)
    } catch {
      resolve(null)
    }
  })
}

type TransactionWork<T> = (store: IDBObjectStore) => Promise<T> | T

export function createOfflineCache(factory: IDBFactory | undefined): OfflineCache {
  // Opened once, on first use, and shared by every caller.
  let database: Promise<IDBDatabase | null> | null = null
  const db = (): Promise<IDBDatabase | null> => (database ??= openDatabase(factory))

  // Clearing and claiming must finish before anything reads or writes after them, or a reload that
  // follows a sign-out could still find the previous user's rows.
  let barrier: Promise<void> = Promise.resolve()

  async function run<T>(mode: IDBTransactionMode, work: TransactionWork<T>, fallback: T): Promise<T> {
    const handle = await db()
    if (!handle) return fallback
    try {
      const transaction = handle.transaction(STORE_NAME, mode)
      const done = new Promise<void>((resolve, reject) => {
        transaction.oncomplete = () => resolve()
        transaction.onerror = () => reject(transaction.error ?? new Error('transaction failed'))
        transaction.onabort = () => reject(transaction.error ?? new Error('transaction aborted'))
      })
      // A failed request inside the work aborts the transaction; `done` then reports it.
      done.catch(() => undefined)
      const result = await work(transaction.objectStore(STORE_NAME))
      await done
      return result
    } catch {
      return fallback
    }
  }

  async function after<T>(operation: () => Promise<T>): Promise<T> {
    await barrier
    return operation()
  }

  // At start-up several loaders ask for the same view's rows at once (a read-ahead while the page
  // loads, the page, the realtime channel's catch-up); a view of thousands of rows takes long to
  // read, so a read already on its way is shared until that key is written. Rows are immutable
  // values, so sharing them is safe. A read from before the cache changed hands (or while a claim
  // that may change them is pending) is never shared. A read-ahead stays, once arrived, for every
  // reader until its key is written (the page writes what the service sends soon after).
  interface SharedRead {
    value: Promise<unknown>
    owners: number
  }
  const reading = new Map<string, SharedRead>()
  let ownerChanges = 0
  let claimsPending = 0

  function startRead(key: string, keep: boolean): SharedRead {
    const value = after(() => run('readonly', (store) => requestResult(store.get(key)), undefined))
    const entry: SharedRead = { value, owners: ownerChanges }
    reading.set(key, entry)
    if (!keep) {
      void value.then(() => {
        if (reading.get(key) === entry) reading.delete(key)
      })
    }
    return entry
  }

  function sharable(key: string): SharedRead | null {
    const shared = reading.get(key)
    return shared && claimsPending === 0 && shared.owners === ownerChanges ? shared : null
  }

  function get<T>(key: string): Promise<T | undefined> {
    return ((sharable(key) ?? startRead(key, false)).value as Promise<T | undefined>)
  }

  function readAhead(key: string): void {
    if (!sharable(key)) startRead(key, true)
  }

  async function getListHead<T>(listKey: string): Promise<T[] | undefined> {
    const head = await get<T[]>(listHeadKey(listKey))
    return Array.isArray(head) ? head : get<T[]>(listKey)
  }

  // The keys a write of `key` changes: a list and its head go together.
  function keysOf(key: string): string[] {
    return isListKey(key) ? [key, listHeadKey(key)] : [key]
  }

  function set(key: string, value: unknown): Promise<void> {
    for (const changed of keysOf(key)) reading.delete(changed)
    return after(() =>
      run(
        'readwrite',
        (store) => {
          store.put(value, key)
          if (!isListKey(key)) return
          if (Array.isArray(value)) store.put(value.slice(0, LIST_HEAD_ROWS), listHeadKey(key))
          else store.delete(listHeadKey(key))
        },
        undefined,
      ),
    )
  }

  function del(key: string): Promise<void> {
    const keys = keysOf(key)
    for (const changed of keys) reading.delete(changed)
    return after(() => run('readwrite', (store) => keys.forEach((changed) => store.delete(changed)), undefined))
  }

  // One read-write transaction: concurrent calls cannot interleave their index updates, so the index
  // lists every stored body exactly once.
  function putBody(id: string, message: Message): Promise<void> {
    reading.clear()
    return after(() =>
      run(
        'readwrite',
        async (store) => {
          store.put(message, bodyKey(id))
          const stored = await requestResult(store.get(BODY_INDEX_KEY))
          const index = (Array.isArray(stored) ? (stored as unknown[]) : []).filter(
            (entry): entry is string => typeof entry === 'string' && entry !== id,
          )
          index.push(id)
          const cut = index.splice(0, Math.max(0, index.length - MAX_BODIES))
          for (const old of cut) store.delete(bodyKey(old))
          store.put(index, BODY_INDEX_KEY)
        },
        undefined,
      ),
    )
  }

  function getBody(id: string): Promise<Message | undefined> {
    return get<Message>(bodyKey(id))
  }

  function clear(): Promise<void> {
    ownerChanges += 1
    reading.clear()
    const cleared = barrier.then(() => run('readwrite', (store) => void store.clear(), undefined))
    barrier = cleared
    return cleared
  }

  function claim(userId: string | null): Promise<void> {
    // Nobody to claim for: nothing changes hands, and whatever was ordered before still comes first.
    if (userId === null) return barrier
    claimsPending += 1
    const owned = () => run('readonly', (store) => requestResult(store.get(OWNER_KEY)), undefined)
    const claimed = barrier
      .then(async () => {
        // The owner rarely changes: a read-only look first does not hold up the reads around it.
        if ((await owned()) === userId) return
        await run(
          'readwrite',
          async (store) => {
            const owner = await requestResult(store.get(OWNER_KEY))
            if (owner === userId) return
            ownerChanges += 1
            store.clear()
            store.put(userId, OWNER_KEY)
            // The first screen kept for the next start is the former owner's too.
            dropSnapshot()
          },
          undefined,
        )
      })
      .finally(() => {
        claimsPending -= 1
      })
    barrier = claimed
    return claimed
  }

  return { get, getListHead, readAhead, set, del, putBody, getBody, clear, claim }
}

let shared: OfflineCache | null = null

/** The page's cache, on the browser's own database facility. */
export function offlineCache(): OfflineCache {
  shared ??= createOfflineCache(typeof indexedDB === 'undefined' ? undefined : indexedDB)
  return shared
}

/** Tests give each case its own database facility. */
export function useOfflineCacheFactory(factory: IDBFactory | undefined): void {
  shared = createOfflineCache(factory)
}
