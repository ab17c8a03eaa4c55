import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import type { MessageSummary } from '../../foundation/platform/records'
import { useMailStore } from './mail'
import { offlineCache } from './offlineCache'
import { account, folder, freshDatabase, networkError, refusal, row, ServiceDouble, until, loadedStore, signInTestUser } from './testing'
import type { View } from './views'

let service: ServiceDouble

beforeEach(() => {
  freshDatabase()
  setActivePinia(createPinia())
  service = new ServiceDouble()
  service.accounts = [account('a1')]
  service.folders = [folder('inbox1', 'a1', 'inbox', 5), folder('archive1', 'a1', 'archive', 0)]
  service.install()
  signInTestUser()
})

afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

const storeWith = (rows: MessageSummary[], view?: View) => loadedStore(service, rows, view)

const unread = (mail: ReturnType<typeof useMailStore>, folderId = 'inbox1') => mail.folderById.get(folderId)!.unreadCount
const seenOf = (mail: ReturnType<typeof useMailStore>, id: string) => mail.items.find((r) => r.id === id)!.seen

function conversation(ids: string[], unreadCount: number, extra: Partial<MessageSummary> = {}): MessageSummary {
  return row(ids[0]!, {
    threadId: 'T',
    seen: unreadCount === 0,
    thread: { count: ids.length, unread: unreadCount, ids, participants: [] },
    ...extra,
  })
}

describe('reconciling fetched pages with local read changes', () => {
  test('a page fetched while a read request is pending shows the message read', async () => {
    const mail = await storeWith([row('m1'), row('m2')])
    service.hold('act')
    const reading = mail.act(['m1'], 'read')
    await mail.reload()
    expect(seenOf(mail, 'm1')).toBe(true)
    service.heldCall('act').answer()
    await reading
  })

  test('a page computed before the change but arriving after the request ended keeps the change', async () => {
    const mail = await storeWith([row('m1')])
    service.hold('messages')
    const stale = mail.reload()
    await until(() => service.held.length === 1)
    await mail.act(['m1'], 'read')
    service.heldCall('messages').answer()
    await stale
    expect(seenOf(mail, 'm1')).toBe(true)
    expect(await offlineCache().get<MessageSummary[]>('list:unified:inbox:t')).toMatchObject([{ id: 'm1', seen: true }])
  })

  test('a page fetched after the request ended is believed', async () => {
    const mail = await storeWith([row('m1')])
    await mail.act(['m1'], 'read')
    await mail.reload()
    expect(seenOf(mail, 'm1')).toBe(false)
  })

  test('a collapsed conversation keeps the unread count shown for it', async () => {
    const mail = await storeWith([conversation(['c3', 'c2', 'c1'], 3)])
    service.hold('act')
    const reading = mail.act(['c3', 'c2', 'c1'], 'read')
    await mail.reload()
    expect(mail.items[0]!.thread!.unread).toBe(0)
    service.heldCall('act').answer()
    await reading
  })
})

describe('read and unread', () => {
  test('read then unread while the first request is in flight, the first failing: the message stays unread', async () => {
    const mail = await storeWith([row('m1'), row('m2')])
    service.hold('act')
    const reading = mail.act(['m1'], 'read')
    expect(unread(mail)).toBe(4)
    await mail.act(['m1'], 'unread')
    expect(unread(mail)).toBe(5)
    service.heldCall('act').fail(networkError())
    await expect(reading).rejects.toThrow('network error')
    expect(seenOf(mail, 'm1')).toBe(false)
    expect(unread(mail)).toBe(5)
  })

  test('a refused read leaves alone a folder count the service sent meanwhile', async () => {
    const mail = await storeWith([row('m1'), row('m2')])
    service.hold('act')
    const reading = mail.act(['m1'], 'read')
    // The service's count, which never included the refused change.
    mail.applyEvent({ type: 'folder.updated', data: folder('inbox1', 'a1', 'inbox', 5) })
    service.heldCall('act').fail(refusal(409, 'conflict', 'No'))
    await expect(reading).rejects.toThrow('No')
    expect(seenOf(mail, 'm1')).toBe(false)
    expect(unread(mail)).toBe(5)
  })

  test('a refused read puts back the message, the count and the cached rows', async () => {
    const mail = await storeWith([row('m1'), row('m2')])
    service.failNext('act', refusal(409, 'conflict', 'No'))
    await expect(mail.act(['m1'], 'read')).rejects.toThrow('No')
    expect(seenOf(mail, 'm1')).toBe(false)
    expect(unread(mail)).toBe(5)
    await until(() => service.count('act') === 1)
    expect(await offlineCache().get<MessageSummary[]>('list:unified:inbox:t')).toMatchObject([{ id: 'm1', seen: false }, { id: 'm2' }])
  })

  test.each([
    ['read of a fully unread conversation', 3, 'read', 2, 0],
    ['read of a partly read conversation', 1, 'read', 4, 0],
    ['unread of a read conversation', 0, 'unread', 8, 3],
  ] as const)('%s moves the folder by the messages that are not loaded too', async (_name, before, action, count, after) => {
    const mail = await storeWith([conversation(['c3', 'c2', 'c1'], before)])
    await mail.act(['c3', 'c2', 'c1'], action)
    expect(unread(mail)).toBe(count)
    expect(mail.items[0]!.thread!.unread).toBe(after)
  })

  test('a refused conversation read restores the folder and the conversation count', async () => {
    const mail = await storeWith([conversation(['c3', 'c2', 'c1'], 3)])
    service.failNext('act')
    await expect(mail.act(['c3', 'c2', 'c1'], 'read')).rejects.toThrow()
    expect(unread(mail)).toBe(5)
    expect(mail.items[0]!.thread!.unread).toBe(3)
  })

  test('the full message in memory follows, so reopening it does not show a stale state', async () => {
    const mail = await storeWith([row('m1', { seen: true })])
    await mail.loadFull('m1')
    await mail.act(['m1'], 'unread')
    expect((await mail.loadFull('m1')).seen).toBe(false)
    expect(service.count('message')).toBe(1)
  })
})

describe('removing actions', () => {
  test.each([
    ['the row below', ['a', 'b', 'c'], 'b', ['b'], 'c'],
    ['the row above when the last goes', ['a', 'b', 'c'], 'c', ['c'], 'b'],
    ['nothing when the only row goes', ['a'], 'a', ['a'], null],
    ['skipping rows that go too', ['a', 'b', 'c', 'd'], 'b', ['b', 'c'], 'd'],
    ['the nearest above when all below go', ['a', 'b', 'c'], 'b', ['b', 'c'], 'a'],
  ])('trashing the selected message selects %s', async (_name, ids, selected, trashed, expected) => {
    const mail = await storeWith(ids.map((id) => row(id, { seen: true })))
    await mail.open(selected)
    await mail.act(trashed, 'trash')
    expect(mail.selectedId).toBe(expected)
    expect(mail.items.map((r) => r.id)).toEqual(ids.filter((id) => !trashed.includes(id)))
  })

  test('a failed archive puts the rows back in date order and restores the counts', async () => {
    const rows = [row('a'), row('b', { seen: true }), row('c'), row('d')]
    const mail = await storeWith(rows)
    service.hold('act')
    const archiving = mail.act(['a', 'c'], 'archive')
    expect(mail.items.map((r) => r.id)).toEqual(['b', 'd'])
    expect(unread(mail)).toBe(3)
    // A later change to a remaining row survives the rollback.
    await mail.act(['b'], 'flag')
    service.heldCall('act').fail(refusal(409, 'no_folder', 'This mailbox has no archive folder'))
    await expect(archiving).rejects.toThrow('no archive folder')
    expect(mail.items.map((r) => r.id)).toEqual(['a', 'b', 'c', 'd'])
    expect(mail.items[1]!.flagged).toBe(true)
    expect(unread(mail)).toBe(5)
  })

  test('trashing one message of a three-message conversation keeps the row with 2 and reloads 800 ms later', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const mail = await storeWith([conversation(['c3', 'c2', 'c1'], 0)])
    const before = service.count('messages')
    await mail.act(['c2'], 'trash')
    expect(mail.items).toHaveLength(1)
    expect(mail.items[0]!.thread).toMatchObject({ count: 2, ids: ['c3', 'c1'] })
    vi.advanceTimersByTime(799)
    expect(mail.loading).toBe(false)
    vi.advanceTimersByTime(1)
    expect(mail.loading).toBe(true)
    await until(() => service.count('messages') === before + 1, 'the delayed reload')
  })

  test('trashing a whole unread conversation takes its unread count from the folder', async () => {
    const mail = await storeWith([conversation(['c3', 'c2', 'c1'], 2), row('x')])
    await mail.act(['c3', 'c2', 'c1'], 'trash')
    expect(unread(mail)).toBe(3)
    expect(mail.items.map((r) => r.id)).toEqual(['x'])
  })
})

describe('flags', () => {
  test('flag reaches the rows, the open message and the memory cache; a refusal puts each back', async () => {
    const mail = await storeWith([row('a', { seen: true }), row('b', { seen: true, flagged: true })])
    await mail.open('a')
    await mail.act(['a', 'b'], 'flag')
    expect(mail.items.map((r) => r.flagged)).toEqual([true, true])
    expect(mail.openMessage!.flagged).toBe(true)
    expect((await mail.loadFull('a')).flagged).toBe(true)
    service.failNext('act')
    await expect(mail.act(['a', 'b'], 'unflag')).rejects.toThrow()
    expect(mail.items.map((r) => r.flagged)).toEqual([true, true])
    expect(mail.openMessage!.flagged).toBe(true)
  })
})

describe('readAll', () => {
  test('a folder view marks the folder on the service, then the rows', async () => {
    const mail = await storeWith([row('m1', { folderId: 'archive1' })], { kind: 'folder', folderId: 'archive1' })
    service.readAllUpdated = 7
    await expect(mail.readAll()).resolves.toBe(7)
    expect(service.calls.find((c) => c.name === 'readAll')!.args).toEqual([{ folderId: 'archive1' }])
    expect(seenOf(mail, 'm1')).toBe(true)
  })

  test.each([
    ['a folder view', { kind: 'folder', folderId: 'archive1' } as View, { folderId: 'archive1' }],
    ['the unified inbox', { kind: 'unified', role: 'inbox' } as View, { role: 'inbox' }],
  ])('with the unread filter on, %s is marked whole on the service, not only its loaded page', async (_name, view, scope) => {
    const mail = await storeWith([row('u1', { folderId: 'archive1' }), conversation(['c2', 'c1'], 2, { folderId: 'archive1' })], view)
    await mail.setUnreadOnly(true)
    service.readAllUpdated = 120
    await expect(mail.readAll()).resolves.toBe(120)
    expect(service.calls.find((c) => c.name === 'readAll')!.args).toEqual([scope])
    expect(service.count('act')).toBe(0)
    expect(mail.items.every((r) => r.seen && (r.thread?.unread ?? 0) === 0)).toBe(true)
  })

  test.each([
    ['the flagged view', { kind: 'unified', role: 'flagged' } as View, ''],
    ['a search', { kind: 'unified', role: 'inbox' } as View, 'lunch'],
  ])('%s marks only the listed rows', async (_name, view, search) => {
    const mail = await storeWith([row('f1', { flagged: true }), conversation(['c2', 'c1'], 1, { flagged: true }), row('f3', { seen: true })], view)
    if (search) {
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
      mail.setSearch(search)
      vi.advanceTimersByTime(200)
      vi.useRealTimers()
      await until(() => !mail.loading && !mail.deepSearching)
    }
    await expect(mail.readAll()).resolves.toBe(2)
    expect(service.count('readAll')).toBe(0)
    expect(service.calls.find((c) => c.name === 'act')!.args).toEqual([['f1', 'c2', 'c1'], 'read'])
    expect(mail.items.every((r) => r.seen)).toBe(true)
  })
})
