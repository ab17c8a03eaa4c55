import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { useAuthStore } from '../../foundation/auth'
import type { Address, MessageSummary } from '../../foundation/platform/records'
import { account, folder, freshDatabase, full, row, ServiceDouble, until, loadedStore, signInTestUser } from './testing'
import type { View } from './views'

let service: ServiceDouble

beforeEach(() => {
  freshDatabase()
  setActivePinia(createPinia())
  service = new ServiceDouble()
  service.accounts = [account('a1')]
  service.folders = [folder('inbox1', 'a1', 'inbox', 3), folder('trash1', 'a1', 'trash'), folder('work1', 'a1', '')]
  service.install()
  signInTestUser()
})

afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

const storeWith = (rows: MessageSummary[], view?: View) => loadedStore(service, rows, view)

const person = (name: string): Address => ({ name, email: `${name.toLowerCase()}@example.com` })

function conversationRow(): MessageSummary {
  return row('c3', {
    threadId: 'T',
    thread: { count: 3, unread: 1, ids: ['c3', 'c2', 'c1'], participants: [person('Ann'), person('Bob'), person('Cid'), person('Dan')] },
  })
}

describe('message.new', () => {
  test('joins a listed conversation: on top, count + 1, four participants, the new sender first and once', async () => {
    const mail = await storeWith([row('x'), conversationRow()])
    const newest = { ...row('c4', { threadId: 'T', from: { name: 'Bob again', email: 'BOB@example.com' } }), date: '2030-01-01T00:00:00Z' }
    mail.applyEvent({ type: 'message.new', data: { message: newest, notify: true } })
    expect(mail.items.map((r) => r.id)).toEqual(['c4', 'x'])
    expect(mail.items[0]!.thread).toEqual({
      count: 4,
      unread: 2,
      ids: ['c4', 'c3', 'c2', 'c1'],
      participants: [newest.from, person('Ann'), person('Cid'), person('Dan')],
    })
  })

  test('a message already in a conversation is not counted twice', async () => {
    const mail = await storeWith([conversationRow()])
    const before = mail.items
    mail.applyEvent({ type: 'message.new', data: { message: row('c2', { threadId: 'T' }) } })
    expect(mail.items).toBe(before)
  })

  test('a late older reply counts but leaves the row in place with its newest message', async () => {
    const conversation = conversationRow()
    const newer = { ...row('n'), date: '2030-01-01T00:00:00Z' }
    const mail = await storeWith([newer, conversation])
    mail.applyEvent({ type: 'message.new', data: { message: { ...row('c0', { threadId: 'T' }), date: '2000-01-01T00:00:00Z' } } })
    expect(mail.items.map((r) => r.id)).toEqual(['n', 'c3'])
    expect(mail.items[1]!.thread).toMatchObject({ count: 4, ids: ['c3', 'c2', 'c1', 'c0'] })
  })

  test('a reply joining the open conversation gets its card with recipients and attachments', async () => {
    const messages = [row('c1', { threadId: 'T' }), row('c2', { threadId: 'T' })]
    const mail = await storeWith([{ ...messages[1]!, thread: { count: 2, unread: 2, ids: ['c2', 'c1'], participants: [] } }])
    service.rows = messages
    await mail.open('c2')
    expect(mail.openThread.map((m) => m.id)).toEqual(['c1', 'c2'])
    const reply = { ...row('c3', { threadId: 'T' }), date: '2030-01-01T00:00:00Z' }
    const attachment = { part: '2', filename: 'plan.pdf', contentType: 'application/pdf', size: 10, inline: false, contentId: '' }
    service.bodies.set('c3', { ...full(reply), to: [person('Ann')], cc: [person('Cid')], attachments: [attachment] })
    mail.applyEvent({ type: 'message.new', data: { message: reply } })
    await until(() => mail.openThread.length === 3, 'the new card')
    expect(mail.openThread[2]).toMatchObject({ id: 'c3', to: [person('Ann')], cc: [person('Cid')], attachments: [attachment] })
    expect(mail.openThread[2]).not.toHaveProperty('body')
  })

  test.each([
    ['while the list is still empty', [], 'inbox1', 3],
    ['into the trash of a conversation read from the inbox', null, 'trash1', 2],
  ])('a reply arriving %s', async (_name, listed, folderId, cards) => {
    const messages = [row('c1', { threadId: 'T' }), row('c2', { threadId: 'T' })]
    const mail = await storeWith([{ ...messages[1]!, thread: { count: 2, unread: 2, ids: ['c2', 'c1'], participants: [] } }])
    service.rows = messages
    await mail.open('c2')
    if (listed) mail.items = listed
    const reply = { ...row('c3', { threadId: 'T', folderId }), date: '2030-01-01T00:00:00Z' }
    service.bodies.set('c3', { ...full(reply), to: [person('Ann')] })
    mail.applyEvent({ type: 'message.new', data: { message: reply } })
    // A reply to the inbox after it: once its card is there, the one before it has been decided.
    const later = { ...row('c4', { threadId: 'T' }), date: '2031-01-01T00:00:00Z' }
    service.bodies.set('c4', full(later))
    mail.applyEvent({ type: 'message.new', data: { message: later } })
    await until(() => mail.openThread.some((m) => m.id === 'c4'), 'the later card')
    expect(mail.openThread.map((m) => m.id)).toEqual(cards === 3 ? ['c1', 'c2', 'c3', 'c4'] : ['c1', 'c2', 'c4'])
  })

  test('the selection stays on its conversation when a reply takes the row over', async () => {
    const mail = await storeWith([row('x', { seen: true }), conversationRow()])
    await mail.open('c3')
    mail.applyEvent({ type: 'message.new', data: { message: { ...row('c4', { threadId: 'T' }), date: '2030-01-01T00:00:00Z' } } })
    expect(mail.selectedId).toBe('c3')
    expect(mail.selectedIndex).toBe(0)
  })

  test.each([
    ['belongs to the unified inbox', { kind: 'unified', role: 'inbox' } as View, {}, '', true],
    ['in another folder is not shown', { kind: 'folder', folderId: 'work1' } as View, {}, '', false],
    ['in its folder view', { kind: 'folder', folderId: 'work1' } as View, { folderId: 'work1' }, '', true],
    ['flagged goes to the flagged view', { kind: 'unified', role: 'flagged' } as View, { flagged: true }, '', true],
    ['flagged in the trash stays out of it', { kind: 'unified', role: 'flagged' } as View, { flagged: true, folderId: 'trash1' }, '', false],
    ['changes nothing during a search', { kind: 'unified', role: 'inbox' } as View, {}, 'lunch', false],
  ])('a message that %s', async (_name, view, fields, search, shown) => {
    const mail = await storeWith([], view)
    if (search) mail.search = search
    mail.applyEvent({ type: 'message.new', data: { message: row('n', fields), notify: true } })
    expect(mail.items.map((r) => r.id)).toEqual(shown ? ['n'] : [])
  })

  test('goes by date among single rows', async () => {
    useAuthStore().applySettings({ threads: false })
    const [a, b] = [row('a'), row('b')]
    const mail = await storeWith([a, b])
    const middle = { ...row('m'), date: new Date((Date.parse(a.date) + Date.parse(b.date)) / 2).toISOString() }
    mail.applyEvent({ type: 'message.new', data: { message: middle } })
    expect(mail.items.map((r) => r.id)).toEqual(['a', 'm', 'b'])
  })
})

describe('flags and reads announced by the service', () => {
  test('message.flags changes seen with the folder count, flagged and answered everywhere, memory included', async () => {
    const mail = await storeWith([row('m1'), row('m2', { seen: true })])
    await mail.loadFull('m2')
    mail.applyEvent({ type: 'message.flags', data: { id: 'm1', seen: true, folderId: 'inbox1' } })
    mail.applyEvent({ type: 'message.flags', data: { id: 'm2', flagged: true, answered: true } })
    expect(mail.items.map((r) => [r.seen, r.flagged, r.answered])).toEqual([
      [true, false, false],
      [true, true, true],
    ])
    expect(mail.folderById.get('inbox1')!.unreadCount).toBe(2)
    expect(await mail.loadFull('m2')).toMatchObject({ flagged: true, answered: true })
  })

  test('folder.read of messages not listed moves the hinted folder once', async () => {
    const mail = await storeWith([])
    mail.applyEvent({ type: 'folder.read', data: { ids: ['u1', 'u2'], folderId: 'inbox1' } })
    mail.applyEvent({ type: 'folder.read', data: { ids: ['u1', 'u2'], folderId: 'inbox1' } })
    expect(mail.folderById.get('inbox1')!.unreadCount).toBe(1)
  })

  test('message.updated does not undo a read still in flight', async () => {
    const mail = await storeWith([row('m1')])
    service.hold('act')
    const reading = mail.act(['m1'], 'read')
    mail.applyEvent({ type: 'message.updated', data: { message: { ...row('m1'), id: 'm1', subject: 'Edited', seen: false } } })
    expect(mail.items[0]).toMatchObject({ subject: 'Edited', seen: true })
    service.heldCall('act').answer()
    await reading
  })
})

describe('messages.deleted', () => {
  test('of the open message closes the reader for good, even when its fetch answers late', async () => {
    const mail = await storeWith([row('m1', { seen: true }), row('m2', { seen: true })])
    service.hold('message')
    const opening = mail.open('m1')
    await until(() => service.held.length === 1)
    mail.applyEvent({ type: 'messages.deleted', data: { ids: ['m1'] } })
    service.heldCall('message').answer()
    await opening
    expect([mail.selectedId, mail.openMessage, mail.openLoading]).toEqual([null, null, false])
    expect(mail.items.map((r) => r.id)).toEqual(['m2'])
  })

  test('echoing the user\'s own removal of the open message before its reply: the reader still moves on', async () => {
    const mail = await storeWith([row('m1', { seen: true }), row('m2', { seen: true }), row('m3', { seen: true })])
    await mail.open('m1')
    await until(() => mail.openMessage?.id === 'm1')
    service.hold('act')
    const trashing = mail.act(['m1'], 'trash')
    await until(() => service.held.length === 1)
    mail.applyEvent({ type: 'messages.deleted', data: { ids: ['m1'] } })
    service.heldCall('act').answer()
    await trashing
    expect(mail.selectedId).toBe('m2')
    // Once the action is done, the open message's deletion by someone else closes the reader again.
    await until(() => mail.openMessage?.id === 'm2')
    mail.applyEvent({ type: 'messages.deleted', data: { ids: ['m2'] } })
    expect([mail.selectedId, mail.openMessage]).toEqual([null, null])
  })

  test('of part of a conversation keeps the row with the rest and reloads later', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const mail = await storeWith([conversationRow()])
    mail.applyEvent({ type: 'messages.deleted', data: { ids: ['c3'] } })
    expect(mail.items[0]!.thread).toMatchObject({ count: 2, ids: ['c2', 'c1'] })
    vi.advanceTimersByTime(800)
    expect(mail.loading).toBe(true)
  })
})

describe('folders and accounts', () => {
  test('folder.updated replaces the record, folders.updated the account\'s folders, account.updated overlays', async () => {
    const mail = await storeWith([row('m1')])
    mail.applyEvent({ type: 'folder.updated', data: { ...folder('inbox1', 'a1', 'inbox', 9), displayName: 'Inbox!' } })
    expect(mail.inboxUnread).toBe(9)
    expect(mail.folderById.get('inbox1')!.displayName).toBe('Inbox!')
    mail.applyEvent({ type: 'folders.updated', data: { accountId: 'a1', folders: [folder('inbox1', 'a1', 'inbox', 1)] } })
    expect(mail.folders.map((f) => f.id)).toEqual(['inbox1'])
    mail.applyEvent({ type: 'account.updated', data: { id: 'a1', syncStatus: 'syncing' } })
    mail.applyEvent({ type: 'account.updated', data: account('a2') })
    expect(mail.accounts.map((a) => [a.id, a.email, a.syncStatus])).toEqual([
      ['a1', 'a1@example.com', 'syncing'],
      ['a2', 'a2@example.com', 'idle'],
    ])
    expect(mail.anySyncing).toBe(true)
  })

  test('folder.updated of the view with nothing listed loads it', async () => {
    const mail = await storeWith([])
    const before = service.count('messages')
    service.rows = [row('arrived')]
    mail.applyEvent({ type: 'folder.updated', data: folder('inbox1', 'a1', 'inbox', 1) })
    await until(() => mail.items.length === 1 && !mail.loading)
    expect(service.count('messages')).toBe(before + 1)
  })
})

describe('races between fetches and events', () => {
  test('an event applied while the page was on its way brings one more reload', async () => {
    const mail = await storeWith([row('m1')])
    service.hold('messages')
    const reloading = mail.reload()
    await until(() => service.held.length === 1)
    // The service flags m1 and announces it; the held page was computed before.
    const held = service.heldCall('messages')
    mail.applyEvent({ type: 'message.flags', data: { id: 'm1', flagged: true } })
    held.answer()
    await reloading
    expect(mail.items[0]!.flagged).toBe(false)
    service.rows = [{ ...service.rows[0]!, flagged: true }]
    await until(() => !mail.loading && service.count('messages') === 3, 'the second reload')
    expect(mail.items[0]!.flagged).toBe(true)
  })

  test('unchanged rows keep their object identity across reloads and events', async () => {
    const mail = await storeWith([row('a'), row('b'), row('c')])
    const [a, b, c] = mail.items
    const list = mail.items
    await mail.reload()
    expect(mail.items).toBe(list)
    mail.applyEvent({ type: 'message.flags', data: { id: 'b', flagged: true } })
    expect(mail.items[0]).toBe(a)
    expect(mail.items[1]).not.toBe(b)
    expect(mail.items[2]).toBe(c)
    mail.applyEvent({ type: 'message.new', data: { message: { ...row('n'), date: '2030-01-01T00:00:00Z' } } })
    const flaggedB = mail.items[2]
    expect(mail.items[1]).toBe(a)
    expect(mail.items[3]).toBe(c)
    // The service now agrees with what is shown: a reload changes no object.
    service.rows = structuredClone([...mail.items])
    const shown = [...mail.items]
    await mail.reload()
    shown.forEach((row, i) => expect(mail.items[i]).toBe(row))
    expect(shown[2]).toBe(flaggedB)
  })
})
