import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { useAuthStore } from '../../foundation/auth'
import { LIST_HEAD_ROWS, offlineCache } from './offlineCache'
import { useMailStore } from './mail'
import { account, folder, freshDatabase, full, networkError, refusal, row, ServiceDouble, settle, until } from './testing'

let service: ServiceDouble

function signIn(id = 'u1'): void {
  useAuthStore().user = { id, email: `${id}@example.com`, displayName: '', emailVerified: true, isAdmin: false, settings: {} }
}

beforeEach(() => {
  freshDatabase()
  setActivePinia(createPinia())
  service = new ServiceDouble()
  service.accounts = [account('a1')]
  service.folders = [folder('inbox1', 'a1', 'inbox', 2), folder('archive1', 'a1', 'archive')]
  service.install()
  signIn()
})

afterEach(async () => {
  // Work a case left running (a reload an event started) ends against that case's service double,
  // never against the next case's.
  await settle()
  vi.restoreAllMocks()
})

describe('loadAccounts', () => {
  test('shows the cached accounts before the service answers, then the service\'s', async () => {
    await offlineCache().claim('u1')
    await offlineCache().set('accounts', [account('a1', { displayName: 'cached' })])
    await offlineCache().set('folders', [folder('inbox1', 'a1', 'inbox', 9)])
    service.hold('list')
    const mail = useMailStore()
    const done = mail.loadAccounts()
    await until(() => mail.loaded, 'cached accounts')
    expect(mail.accounts[0]!.displayName).toBe('cached')
    expect(mail.inboxUnread).toBe(9)
    service.heldCall('list').answer()
    await done
    expect(mail.accounts[0]!.displayName).toBe('')
    expect(mail.inboxUnread).toBe(2)
    expect(await offlineCache().get('folders')).toEqual(service.folders)
  })

  test.each([
    ['no connection', networkError(), true],
    ['a server error', refusal(503, 'unavailable', 'Down'), true],
    ['a refusal', refusal(403, 'email_not_verified', 'Confirm'), false],
  ])('with something shown, %s resolves; only an unreachable service means offline', async (_name, error, offline) => {
    const mail = useMailStore()
    await mail.loadAccounts()
    service.failNext('list', error)
    await mail.loadAccounts()
    expect(mail.offline).toBe(offline)
    expect(mail.accounts).toHaveLength(1)
  })

  test('with nothing to show, a failure rejects', async () => {
    service.failNext('list')
    await expect(useMailStore().loadAccounts()).rejects.toThrow('network error')
  })

  test('an older reply held up on the way never replaces a newer one', async () => {
    const mail = useMailStore()
    service.hold('folders')
    const older = mail.loadAccounts()
    await until(() => service.held.length === 1)
    const held = service.heldCall('folders')
    service.folders = [folder('inbox1', 'a1', 'inbox', 7)]
    await mail.loadAccounts()
    service.folders = [folder('inbox1', 'a1', 'inbox', 2)]
    held.answer()
    await older
    expect(mail.inboxUnread).toBe(7)
  })

  test('a folder event that raced the fetch makes it ask again', async () => {
    const mail = useMailStore()
    service.hold('folders')
    const done = mail.loadAccounts()
    await until(() => service.held.length === 1)
    mail.applyEvent({ type: 'folder.updated', data: folder('inbox1', 'a1', 'inbox', 5) })
    service.folders = [folder('inbox1', 'a1', 'inbox', 5)]
    // The held reply was computed before the event: it still says 2.
    const held = service.heldCall('folders')
    service.folders = [folder('inbox1', 'a1', 'inbox', 2)]
    held.answer()
    service.folders = [folder('inbox1', 'a1', 'inbox', 5)]
    await done
    expect(service.count('folders')).toBe(2)
    expect(mail.inboxUnread).toBe(5)
  })
})

describe('reload and the list cache', () => {
  test('cached rows of the view appear before the page, then the page replaces them', async () => {
    const cached = [row('c1'), row('c2')]
    await offlineCache().claim('u1')
    await offlineCache().set('list:unified:inbox:t', cached)
    service.rows = [row('m1')]
    service.hold('messages')
    const mail = useMailStore()
    const done = mail.reload()
    await until(() => mail.items.length === 2, 'cached rows')
    expect(mail.loading).toBe(true)
    service.heldCall('messages').answer()
    await done
    expect(mail.items.map((r) => r.id)).toEqual(['m1'])
    expect(mail.loading).toBe(false)
    expect(await offlineCache().get('list:unified:inbox:t')).toEqual(service.rows)
  })

  // The cache's reads of the view's rows, each answered when the test says.
  function slowListReads(): ((rows: unknown) => void)[] {
    const answers: ((rows: unknown) => void)[] = []
    vi.spyOn(offlineCache(), 'getListHead').mockImplementation(
      <T>() => new Promise<T[] | undefined>((resolve) => answers.push(resolve as (rows: unknown) => void)),
    )
    return answers
  }

  test('a reload overtaken while reading the cache still shows the rows it read when nothing is shown', async () => {
    const answers = slowListReads()
    service.rows = [row('m1')]
    service.hold('messages')
    const mail = useMailStore()
    const overtaken = mail.reload()
    const current = mail.reload()
    await until(() => answers.length === 2, 'both cache reads')
    answers[0]!([row('c1'), row('c2')])
    await overtaken
    expect(mail.items.map((r) => r.id)).toEqual(['c1', 'c2'])
    answers[1]!([row('c1'), row('c2')])
    await until(() => service.calls.some((call) => call.name === 'messages'), 'the page asked for')
    service.heldCall('messages').answer()
    await current
    expect(mail.items.map((r) => r.id)).toEqual(['m1'])
  })

  test('rows read by an overtaken reload never replace a page the service has sent since, even an empty one', async () => {
    const answers = slowListReads()
    service.rows = []
    const mail = useMailStore()
    const overtaken = mail.reload()
    const current = mail.reload()
    await until(() => answers.length === 2, 'both cache reads')
    answers[1]!(undefined)
    await current
    answers[0]!([row('c1')])
    await overtaken
    expect(mail.items).toEqual([])
  })

  test('the list query follows the view, the filter, the search and the conversation setting', async () => {
    const mail = useMailStore()
    await mail.select({ kind: 'folder', folderId: 'archive1' })
    await mail.setUnreadOnly(true)
    useAuthStore().applySettings({ threads: false })
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    try {
      mail.setSearch('  hello ')
      vi.advanceTimersByTime(200)
    } finally {
      vi.useRealTimers()
    }
    await until(() => service.count('messages') === 4 && !mail.deepSearching)
    expect(service.calls.filter((c) => c.name === 'messages').map((c) => c.args[0])).toEqual([
      { folder: 'archive1', limit: 50, threads: true },
      { folder: 'archive1', unread: true, limit: 50, threads: true },
      { folder: 'archive1', unread: true, q: 'hello', limit: 50 },
      { folder: 'archive1', unread: true, q: 'hello', limit: 50, deep: true },
    ])
  })

  test.each([
    ['rows shown and no connection', true, networkError(), { offline: true, listError: null }],
    ['rows shown and a 5xx', true, refusal(502, 'http_error', 'Bad Gateway'), { offline: true, listError: null }],
    ['rows shown and a refusal', true, refusal(404, 'not_found', 'Folder not found'), { offline: false, listError: 'Folder not found' }],
    ['nothing shown and no connection', false, networkError(), { offline: false, listError: 'network error' }],
  ])('a failed first page with %s', async (_name, rowsShown, error, expected) => {
    const mail = useMailStore()
    if (rowsShown) {
      service.rows = [row('r1')]
      await mail.reload()
    }
    service.failNext('messages', error)
    await mail.reload()
    expect({ offline: mail.offline, listError: mail.listError }).toEqual(expected)
    expect(mail.loading).toBe(false)
  })

  describe('a long cached list', () => {
    const listKey = 'list:unified:inbox:t'
    const long = Array.from({ length: LIST_HEAD_ROWS + 400 }, (_, i) => row(`c${i}`))

    test('shows its first rows and, with the service answering, never reads the rest', async () => {
      await offlineCache().claim('u1')
      await offlineCache().set(listKey, long)
      const get = vi.spyOn(offlineCache(), 'get')
      service.rows = [row('m1')]
      service.hold('messages')
      const mail = useMailStore()
      const done = mail.reload()
      await until(() => mail.items.length > 0, 'the cached head')
      expect(mail.items.map((r) => r.id)).toEqual(long.slice(0, LIST_HEAD_ROWS).map((r) => r.id))
      service.heldCall('messages').answer()
      await done
      expect(mail.items.map((r) => r.id)).toEqual(['m1'])
      expect(get.mock.calls.filter(([key]) => key === listKey)).toEqual([])
    })

    test('without the service the whole list replaces its first rows', async () => {
      await offlineCache().claim('u1')
      await offlineCache().set(listKey, long)
      service.failNext('messages', networkError())
      const mail = useMailStore()
      await mail.reload()
      expect(mail.offline).toBe(true)
      expect(mail.items).toHaveLength(long.length)
      expect(mail.items.at(-1)!.id).toBe(long.at(-1)!.id)
    })

    test('rows changed while the rest was read are kept', async () => {
      await offlineCache().claim('u1')
      await offlineCache().set(listKey, long)
      const cache = offlineCache()
      const read = cache.get.bind(cache)
      let answer: (() => void) | null = null
      vi.spyOn(cache, 'get').mockImplementation(<T>(key: string) =>
        key === listKey ? new Promise<T | undefined>((resolve) => (answer = () => resolve(read<T>(key)))) : read<T>(key),
      )
      service.failNext('messages', networkError())
      const mail = useMailStore()
      const done = mail.reload()
      await until(() => answer !== null, 'the whole list asked for')
      mail.applyEvent({ type: 'messages.deleted', data: { ids: ['c0'] } })
      const afterEvent = mail.items
      answer!()
      await done
      expect(mail.items).toBe(afterEvent)
      expect(mail.items.some((r) => r.id === 'c0')).toBe(false)
    })
  })

  describe('shown from the cache while the page loads', () => {
    const inbox = { kind: 'unified', role: 'inbox' } as const
    const listKey = 'list:unified:inbox:t'
    const long = Array.from({ length: LIST_HEAD_ROWS + 20 }, (_, i) => row(`c${i}`))

    async function filledCache(): Promise<void> {
      await offlineCache().claim('u1')
      await offlineCache().set('accounts', [account('a1', { displayName: 'cached' })])
      await offlineCache().set('folders', [folder('inbox1', 'a1', 'inbox', 2)])
      await offlineCache().set(listKey, long)
    }

    test('accounts, folders and the first rows show before any reply; the first reload asks the service', async () => {
      await filledCache()
      service.rows = [row('m1')]
      const mail = useMailStore()
      await mail.showCached(inbox)
      expect(service.calls).toEqual([])
      expect({ loaded: mail.loaded, account: mail.accounts[0]!.displayName, rows: mail.items.length }).toEqual({
        loaded: true,
        account: 'cached',
        rows: LIST_HEAD_ROWS,
      })
      await mail.select(inbox)
      expect(mail.items.map((r) => r.id)).toEqual(['m1'])
      expect(await offlineCache().get(listKey)).toEqual(service.rows)
    })

    test('a change to the shown rows before that reload is not written over the cached list', async () => {
      await filledCache()
      const mail = useMailStore()
      await mail.showCached(inbox)
      mail.applyEvent({ type: 'messages.deleted', data: { ids: ['c0'] } })
      await settle()
      expect(await offlineCache().get(listKey)).toHaveLength(long.length)
    })

    test('without the service the whole cached list follows', async () => {
      await filledCache()
      const mail = useMailStore()
      await mail.showCached(inbox)
      service.failNext('messages', networkError())
      await mail.select(inbox)
      expect(mail.offline).toBe(true)
      expect(mail.items).toHaveLength(long.length)
    })

    test.each([
      ['the mailboxes from the service', async (mail: ReturnType<typeof useMailStore>) => void (await mail.loadAccounts())],
      ['a sign-out', async (mail: ReturnType<typeof useMailStore>) => void (await mail.reset())],
    ])('nothing is shown over %s that came while the cache was read', async (_name, meanwhile) => {
      await filledCache()
      service.accounts = [account('a1', { displayName: 'live' })]
      // The view's rows are read slowly, as a long list is.
      const cache = offlineCache()
      const read = cache.getListHead.bind(cache)
      let release: () => void = () => undefined
      const released = new Promise<void>((resolve) => (release = resolve))
      vi.spyOn(cache, 'getListHead').mockImplementation(async <T>(key: string) => {
        await released
        return read<T>(key)
      })
      const mail = useMailStore()
      const shown = mail.showCached(inbox)
      await meanwhile(mail)
      const before = mail.accounts.map((a) => a.displayName)
      release()
      await shown
      expect(mail.items).toEqual([])
      expect(mail.accounts.map((a) => a.displayName)).toEqual(before)
      expect(before).not.toContain('cached')
    })
  })

  test('a view change shows the new view\'s cached rows at once, never the old rows', async () => {
    const mail = useMailStore()
    service.rows = [row('inbox-row')]
    await mail.reload()
    await offlineCache().set('list:folder:archive1:t', [row('archived')])
    service.hold('messages')
    const done = mail.select({ kind: 'folder', folderId: 'archive1' })
    expect(mail.items).toEqual([])
    await until(() => mail.items.length === 1, 'cached archive rows')
    expect(mail.items[0]!.id).toBe('archived')
    service.heldCall('messages').fail()
    await done
    // The cache of the inbox still holds inbox rows, the archive's still archive rows.
    expect((await offlineCache().get<{ id: string }[]>('list:unified:inbox:t'))!.map((r) => r.id)).toEqual(['inbox-row'])
    expect(mail.offline).toBe(true)
  })

  test('a late page of the previous view is dropped and never cached under the new one', async () => {
    const mail = useMailStore()
    service.hold('messages')
    void mail.reload()
    await until(() => service.held.length === 1)
    const inboxPage = service.heldCall('messages')
    service.rows = [row('archived')]
    await mail.select({ kind: 'folder', folderId: 'archive1' })
    service.rows = [row('inbox-row')]
    inboxPage.answer()
    await settle()
    expect(mail.items.map((r) => r.id)).toEqual(['archived'])
    expect(await offlineCache().get('list:unified:inbox:t')).toBeUndefined()
  })

  test('select of the view on screen does nothing; of another view resets the reader', async () => {
    const mail = useMailStore()
    service.rows = [row('r1')]
    await mail.loadAccounts()
    await mail.select({ kind: 'unified', role: 'inbox' })
    await mail.open('r1')
    const before = service.count('messages')
    await mail.select({ kind: 'unified', role: 'inbox' })
    expect(service.count('messages')).toBe(before)
    expect(mail.selectedId).toBe('r1')
    await mail.select({ kind: 'unified', role: 'flagged' })
    expect(mail.selectedId).toBeNull()
    expect(mail.openMessage).toBeNull()
    expect(service.calls.at(-1)!.args[0]).toEqual({ flagged: true, limit: 50, threads: true })
  })

  test('typing quickly sends one request 200 ms after the last key; the deep pass adds rows by date', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    try {
      const mail = useMailStore()
      const newer = row('newer')
      const older = row('older')
      const middle = { ...row('middle'), date: new Date((Date.parse(newer.date) + Date.parse(older.date)) / 2).toISOString() }
      service.pages = (query) => ({ items: query.deep ? [middle, newer] : [newer, older] })
      for (const text of ['h', 'he', 'hel']) {
        mail.setSearch(text)
        vi.advanceTimersByTime(100)
      }
      expect(service.count('messages')).toBe(0)
      vi.advanceTimersByTime(100)
      expect(service.count('messages')).toBe(1)
      await until(() => service.count('messages') === 2 && !mail.deepSearching, 'deep search')
      expect(mail.items.map((r) => r.id)).toEqual(['newer', 'middle', 'older'])
      expect(mail.search).toBe('hel')
    } finally {
      vi.useRealTimers()
    }
  })
})

describe('a folder deleted while it was on display', () => {
  // Pages list the rows of the folder asked for; a folder the service no longer has is refused.
  beforeEach(() => {
    service.pages = (query) => {
      if (query.folder !== undefined && !service.folders.some((f) => f.id === query.folder)) throw refusal(404, 'not_found', 'Folder not found')
      return { items: service.rows.filter((r) => (query.folder === undefined ? r.folderId === 'inbox1' : r.folderId === query.folder)) }
    }
  })

  function deleteOnService(folderId: string): void {
    service.folders = service.folders.filter((f) => f.id !== folderId)
    service.rows = service.rows.filter((r) => r.folderId !== folderId)
  }

  test('the catch-up leaves it for the unified inbox and ends current, not failing again and again', async () => {
    service.folders.push(folder('work1', 'a1', ''))
    service.rows = [row('i1', { folderId: 'inbox1' }), row('w1', { folderId: 'work1' })]
    const mail = useMailStore()
    await mail.loadAccounts()
    await mail.select({ kind: 'folder', folderId: 'work1' })
    expect(mail.items.map((r) => r.id)).toEqual(['w1'])

    deleteOnService('work1')
    // What the realtime channel does after a reconnection.
    await mail.loadAccounts()
    await mail.reload()
    await until(() => !mail.loading, 'the inbox page')
    expect(mail.listError).toBeNull()
    expect(mail.selection).toEqual({ kind: 'unified', role: 'inbox' })
    expect(mail.items.map((r) => r.id)).toEqual(['i1'])
    expect(mail.folders.map((f) => f.id)).not.toContain('work1')
  })

  test('the folder leaves the sidebar even when its page is asked for before the folder list', async () => {
    service.folders.push(folder('work1', 'a1', ''))
    const mail = useMailStore()
    await mail.loadAccounts()
    await mail.select({ kind: 'folder', folderId: 'work1' })
    deleteOnService('work1')
    await mail.reload()
    await until(() => !mail.loading, 'the inbox page')
    expect(mail.listError).toBeNull()
    expect(mail.folders.map((f) => f.id)).toEqual(['inbox1', 'archive1'])
    expect(await offlineCache().get('folders')).toEqual(service.folders)
  })

  test('another refusal of a folder page is still shown as the list\'s error', async () => {
    service.folders.push(folder('work1', 'a1', ''))
    const mail = useMailStore()
    await mail.loadAccounts()
    await mail.select({ kind: 'folder', folderId: 'work1' })
    service.failNext('messages', refusal(403, 'forbidden', 'Not yours'))
    await mail.reload()
    expect(mail.listError).toBe('Not yours')
    expect(mail.selection).toEqual({ kind: 'folder', folderId: 'work1' })
  })
})

describe('loadMore', () => {
  test('appends the next page without repeats and keeps the cursor after a failure', async () => {
    const mail = useMailStore()
    const [a, b, c] = [row('a'), row('b'), row('c')]
    service.pages = (query) => (query.cursor ? { items: [b, c] } : { items: [a, b], nextCursor: 'p2', more: 'server' })
    await mail.reload()
    expect(mail.serverMore).toBe(true)
    service.failNext('messages')
    await expect(mail.loadMore()).rejects.toThrow()
    expect(mail.cursor).toBe('p2')
    expect(mail.loading).toBe(false)
    await mail.loadMore()
    expect(service.calls.at(-1)!.args[0]).toMatchObject({ cursor: 'p2', older: true })
    expect(mail.items.map((r) => r.id)).toEqual(['a', 'b', 'c'])
    expect(mail.exhausted).toBe(true)
    await mail.loadMore()
    expect(service.count('messages')).toBe(3)
  })
})

describe('loadFull and open', () => {
  test('a full message is fetched once while in the memory cache, which keeps 60', async () => {
    const mail = useMailStore()
    service.rows = Array.from({ length: 61 }, (_, i) => row(`m${i}`, { seen: true }))
    for (const r of service.rows) await mail.loadFull(r.id)
    await mail.loadFull('m60')
    expect(service.count('message')).toBe(61)
    await mail.loadFull('m0')
    expect(service.count('message')).toBe(62)
  })

  test('falls back to the body cache only when the service is out of reach', async () => {
    const mail = useMailStore()
    const message = row('m1', { seen: true })
    await offlineCache().claim('u1')
    await offlineCache().putBody('m1', full(message))
    service.failNext('message', networkError())
    await expect(mail.loadFull('m1')).resolves.toMatchObject({ id: 'm1', body: { text: 'Body of m1' } })
    expect(mail.offline).toBe(true)
    mail.offline = false
    service.failNext('message', refusal(404, 'not_found', 'Message not found'))
    await expect(mail.loadFull('m1')).rejects.toThrow('Message not found')
    expect(mail.offline).toBe(false)
  })

  test('open shows the message and marks the whole unread conversation read', async () => {
    const mail = useMailStore()
    await mail.loadAccounts()
    const top = row('t2', { threadId: 'T', thread: { count: 2, unread: 2, ids: ['t2', 't1'], participants: [] } })
    service.rows = [top, row('t1', { threadId: 'T' })]
    service.pages = () => ({ items: [top] })
    await mail.reload()
    await mail.open('t2')
    expect(service.calls.find((c) => c.name === 'act')!.args).toEqual([['t2', 't1'], 'read'])
    expect(mail.openMessage!.id).toBe('t2')
    expect(mail.openThread.map((m) => m.id)).toEqual(['t2', 't1'])
    expect(mail.items[0]!.thread!.unread).toBe(0)
    expect(mail.folderById.get('inbox1')!.unreadCount).toBe(0)
  })

  test('a refused open sets openError and leaves offline alone', async () => {
    const mail = useMailStore()
    service.failNext('message', refusal(404, 'not_found', 'Message not found'))
    await mail.open('gone')
    expect(mail.openError).toBe('Message not found')
    expect(mail.openLoading).toBe(false)
    expect(mail.offline).toBe(false)
  })

  test('a late reply of an earlier open never replaces the later one', async () => {
    const mail = useMailStore()
    service.rows = [row('a', { seen: true }), row('b', { seen: true })]
    service.hold('message')
    const first = mail.open('a')
    await until(() => service.held.length === 1)
    await mail.open('b')
    service.heldCall('message').answer()
    await first
    expect(mail.openMessage!.id).toBe('b')
    expect(mail.selectedId).toBe('b')
  })
})

describe('reset', () => {
  test('a page pending during reset is dropped and the list stays empty', async () => {
    const mail = useMailStore()
    service.rows = [row('r1')]
    service.hold('messages')
    const pending = mail.reload()
    await until(() => service.held.length === 1)
    await mail.reset()
    service.heldCall('messages').answer()
    await pending
    expect(mail.items).toEqual([])
    expect(mail.loading).toBe(false)
    expect(await offlineCache().get('list:unified:inbox:t')).toBeUndefined()
  })

  test('the next user on the same browser never sees the previous user\'s mail', async () => {
    const mail = useMailStore()
    service.rows = [row('private-of-u1')]
    await mail.loadAccounts()
    await mail.reload()
    await mail.loadFull('private-of-u1')
    // Sign-out: the store empties and the cache clear is awaited.
    await mail.reset()
    signIn('u2')
    service.accounts = [account('b1')]
    service.folders = [folder('inbox2', 'b1', 'inbox')]
    service.rows = []
    service.hold('list')
    service.hold('messages')
    const accounts = mail.loadAccounts()
    const list = mail.reload()
    await settle()
    expect(mail.accounts).toEqual([])
    expect(mail.items).toEqual([])
    service.heldCall('list').answer()
    service.heldCall('messages').answer()
    await Promise.all([accounts, list])
    expect(await offlineCache().getBody('private-of-u1')).toBeUndefined()
  })

  test('a cache left by another user (no sign-out) is emptied before it is read', async () => {
    await offlineCache().claim('u0')
    await offlineCache().set('accounts', [account('x1')])
    await offlineCache().set('folders', [folder('inboxX', 'x1', 'inbox', 3)])
    await offlineCache().set('list:unified:inbox:t', [row('foreign')])
    service.hold('list')
    service.hold('messages')
    const mail = useMailStore()
    const accounts = mail.loadAccounts()
    const list = mail.reload()
    await settle()
    expect(mail.loaded).toBe(false)
    expect(mail.items).toEqual([])
    service.heldCall('list').answer()
    service.heldCall('messages').answer()
    await Promise.all([accounts, list])
    expect(mail.accounts.map((a) => a.id)).toEqual(['a1'])
  })
})
