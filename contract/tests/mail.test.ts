import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { Api, deliver, freshUser, needs, openChannel, outbox, signIn, useService } from './support.ts'

const ctx = useService()
/** How long a change made on the mail server may take to come back through synchronisation. */
const WAIT_MS = 15_000

const SUMMARY_MEMBERS = ['id', 'accountId', 'folderId', 'threadId', 'from', 'subject', 'snippet', 'date', 'seen', 'flagged', 'answered', 'hasAttachments']

async function folderOf(api: Api, accountId: string, role: string) {
  const folders = (await api.get('/mail/folders')).body as any[]
  return folders.find((f) => f.accountId === accountId && f.role === role)
}

/** Walks every page of a view and returns the rows in order. */
async function allPages(api: Api, query: string, limit: number): Promise<any[]> {
  const rows: any[] = []
  let cursor = ''
  for (let guard = 0; guard < 1000; guard++) {
    const page = await api.get(`/mail/messages?${query}${cursor ? `&cursor=${encodeURIComponent(cursor)}` : ''}&limit=${limit}`)
    assert.equal(page.status, 200, JSON.stringify(page.body))
    rows.push(...page.body.items)
    if (page.body.more === 'server' || !page.body.nextCursor) return rows
    cursor = page.body.nextCursor
  }
  throw new Error('paging did not end')
}

/** Counts the unread messages of a folder by listing them, the way the client would. */
async function unreadByListing(api: Api, folderId: string): Promise<number> {
  return (await allPages(api, `folder=${folderId}&unread=1`, 200)).length
}

describe('mailboxes and folders of the demo user', needs('demoData'), () => {
  test('two mailboxes with realistic folder trees, roles, delimiters and unread counts', async () => {
    const api = await signIn(ctx.url)
    const accounts = (await api.get('/mail/accounts')).body
    assert.equal(accounts.length, 2)
    for (const account of accounts) {
      for (const key of ['id', 'email', 'displayName', 'senderName', 'color', 'provider', 'authType', 'syncStatus', 'syncError', 'pausedReason']) {
        assert.ok(key in account, `account.${key}`)
      }
    }
    assert.deepEqual(accounts.map((a: any) => a.authType).sort(), ['oauth2', 'password'])
    const folders = (await api.get('/mail/folders')).body as any[]
    for (const account of accounts) {
      const mine = folders.filter((f) => f.accountId === account.id)
      for (const role of ['inbox', 'sent', 'drafts', 'trash', 'junk']) assert.ok(mine.some((f) => f.role === role), `${account.email} has ${role}`)
      assert.ok(mine.some((f) => !f.selectable), 'a non-selectable parent folder')
      assert.ok(mine.some((f) => f.name.includes(f.delimiter || '/') && f.role === ''), 'a nested folder')
    }
    for (const folder of folders) {
      for (const key of ['id', 'accountId', 'name', 'delimiter', 'displayName', 'role', 'sortOrder', 'selectable', 'unreadCount']) assert.ok(key in folder, 'key in folder')
      if (folder.selectable) assert.equal(folder.unreadCount, await unreadByListing(api, folder.id), `unread of ${folder.name}`)
    }
    assert.ok(folders.some((f) => f.role === 'inbox' && f.unreadCount > 0), 'folders.some((f) => f.role === \'inbox\' && f.unreadCount > 0)')
  })
})

describe('folders', () => {
  test('folders can be created under a parent, renamed and deleted; role folders are protected', async () => {
    const { api, accountId } = await freshUser(ctx.url)
    const archive = await folderOf(api, accountId, 'archive')
    const parent = await api.post('/mail/folders', { accountId, name: 'Projects' })
    assert.equal(parent.status, 201)
    const child = await api.post('/mail/folders', { accountId, name: 'Atlas', parentId: parent.body.id })
    assert.equal(child.body.name, 'Projects/Atlas')
    assert.equal((await api.post('/mail/folders', { accountId, name: 'Atlas', parentId: parent.body.id })).body.error.code, 'folder_exists')
    assert.equal((await api.post('/mail/folders', { accountId, name: 'a/b' })).status, 400)
    assert.equal((await api.patch(`/mail/folders/${parent.body.id}`, { name: 'Work' })).status, 204)
    const renamed = (await api.get('/mail/folders')).body as any[]
    assert.ok(renamed.some((f) => f.id === child.body.id && f.name === 'Work/Atlas'), 'renamed.some((f) => f.id === child.body.id && f.name === \'Work/Atlas\')')
    assert.equal((await api.patch(`/mail/folders/${archive.id}`, { name: 'Old' })).status, 400)
    assert.equal((await api.delete(`/mail/folders/${archive.id}`)).status, 400)
    assert.equal((await api.delete(`/mail/folders/${parent.body.id}`)).status, 204)
    const left = (await api.get('/mail/folders')).body as any[]
    assert.ok(!left.some((f) => f.id === parent.body.id || f.id === child.body.id), '!left.some((f) => f.id === parent.body.id || f.id === child.body.id)')
    assert.equal((await api.delete('/mail/folders/f-unknown')).status, 404)
  })
})

describe('message pages', () => {
  test('each row carries the members the list relies on, newest first', needs('demoData'), async () => {
    const api = await signIn(ctx.url)
    const page = await api.get('/mail/messages?role=inbox&limit=50&threads=1')
    assert.equal(page.body.items.length, 50)
    for (const row of page.body.items) {
      for (const key of SUMMARY_MEMBERS) assert.ok(key in row, `row.${key}`)
      assert.equal(typeof row.from.email, 'string')
      assert.ok(Number.isInteger(row.thread.count) && row.thread.count >= 1, 'Number.isInteger(row.thread.count) && row.thread.count >= 1')
      assert.ok(row.thread.ids.includes(row.id), 'row.thread.ids.includes(row.id)')
      assert.ok(row.thread.unread <= row.thread.count, 'row.thread.unread <= row.thread.count')
      assert.ok(row.thread.participants.length >= 1 && row.thread.participants.length <= 4, 'row.thread.participants.length >= 1 && row.thread.participants.length <= 4')
    }
    const dates = page.body.items.map((r: any) => Date.parse(r.date))
    assert.deepEqual(dates, [...dates].sort((a, b) => b - a))
    assert.ok(page.body.nextCursor, 'page.body.nextCursor')
  })

  test('1,000 messages page without gaps or duplicates, also when many share one date', async () => {
    const { api, accountId } = await freshUser(ctx.url)
    const inbox = await folderOf(api, accountId, 'inbox')
    // A new mailbox may hold a greeting already: the inbox ends with 1,000 either way.
    const held = (await allPages(api, `folder=${inbox.id}`, 200)).length
    await deliver({ accountId, count: 600, subject: 'Spread', notify: false })
    await deliver({ accountId, count: 400 - held, subject: 'Same moment', sameDate: true, date: '2026-01-01T10:00:00Z', notify: false })
    for (const limit of [7, 50, 200]) {
      const rows = await allPages(api, `folder=${inbox.id}`, limit)
      assert.equal(rows.length, 1000, `limit ${limit}`)
      assert.equal(new Set(rows.map((r) => r.id)).size, 1000)
      for (let i = 1; i < rows.length; i++) assert.ok(Date.parse(rows[i - 1].date) >= Date.parse(rows[i].date), 'Date.parse(rows[i - 1].date) >= Date.parse(rows[i].date)')
    }
    const unified = await allPages(api, 'role=inbox&threads=1', 33)
    assert.equal(new Set(unified.map((r) => r.id)).size, unified.length)
    assert.equal(unified.reduce((n, r) => n + r.thread.count, 0), 1000)
  })

  test('conversations group a thread into one row of its newest message', async () => {
    const { api, accountId } = await freshUser(ctx.url)
    const inbox = await folderOf(api, accountId, 'inbox')
    const first = await deliver({ accountId, subject: 'Plans', from: { name: 'Ann', email: 'ann@example.org' }, date: '2026-03-01T10:00:00Z' })
    const threadId = first.message.threadId
    await deliver({ accountId, subject: 'Re: Plans', threadId, from: { name: 'Bob', email: 'bob@example.org' }, date: '2026-03-02T10:00:00Z', seen: true })
    const newest = await deliver({ accountId, subject: 'Re: Plans', threadId, from: { name: 'Ann', email: 'ANN@example.org' }, date: '2026-03-03T10:00:00Z' })
    const rows = (await api.get(`/mail/messages?folder=${inbox.id}&threads=1&limit=50`)).body.items
    const row = rows.find((r: any) => r.threadId === threadId)
    assert.equal(rows.filter((r: any) => r.threadId === threadId).length, 1)
    assert.equal(row.id, newest.message.id)
    assert.equal(row.thread.count, 3)
    assert.equal(row.thread.unread, 2)
    assert.equal(row.thread.ids[0], newest.message.id)
    assert.deepEqual(row.thread.participants.map((p: any) => p.name), ['Ann', 'Bob'])
    const flat = (await api.get(`/mail/messages?folder=${inbox.id}&limit=50`)).body.items
    assert.equal(flat.filter((r: any) => r.threadId === threadId).length, 3)
    assert.ok(flat.every((r: any) => !('thread' in r)), 'flat.every((r: any) => !(\'thread\' in r))')

    const thread = await api.get(`/mail/threads/${threadId}`)
    assert.deepEqual(thread.body.items.map((m: any) => m.id).at(-1), newest.message.id, 'oldest first')
    for (const m of thread.body.items) assert.ok(Array.isArray(m.to) && Array.isArray(m.cc) && Array.isArray(m.attachments) && !('body' in m), 'Array.isArray(m.to) && Array.isArray(m.cc) && Array.isArray(m.attachments) && !(\'body\' in m)')
    await api.post('/mail/messages/actions', { ids: [first.message.id], action: 'trash' })
    assert.equal((await api.get(`/mail/threads/${threadId}`)).body.items.length, 2)
    assert.equal((await api.get(`/mail/threads/${threadId}?includeTrash=1`)).body.items.length, 3)
    assert.equal((await api.get('/mail/threads/t-unknown')).status, 404)
  })

  test('unread, flagged and search filters; the unified flagged view leaves out trash', async () => {
    const { api, accountId } = await freshUser(ctx.url)
    const priya = { name: 'Priya Raman', email: 'priya.raman@northwind.test' }
    const opening = (await deliver({
      accountId, subject: 'Atlas launch checklist', from: priya, to: [{ name: 'Alex Morgan', email: 'alex.morgan@northwind.test' }],
      cc: [{ name: 'Jonas Weber', email: 'jonas.weber@northwind.test' }], text: 'The steps before we launch.', flagged: true,
    })).message
    await deliver({ accountId, subject: 'Re: Atlas launch checklist', threadId: opening.threadId, from: { name: 'Jonas Weber', email: 'jonas.weber@northwind.test' }, seen: true })
    await deliver({ accountId, subject: 'Фотографии с дачи', from: { name: 'Ирина Соколова', email: 'irina@example.ru' }, text: 'Собрали Яблоки и груши, фотографии во вложении.', seen: true })
    const trashed = (await deliver({ accountId, role: 'trash', subject: 'Flagged and thrown away', flagged: true })).message
    const unread = (await api.get('/mail/messages?role=inbox&unread=1&limit=200')).body.items
    assert.ok(unread.length > 0 && unread.every((r: any) => !r.seen), 'unread.length > 0 && unread.every((r: any) => !r.seen)')
    const flagged = (await api.get('/mail/messages?flagged=1&limit=200')).body.items
    assert.ok(flagged.length > 0 && flagged.every((r: any) => r.flagged), 'flagged.length > 0 && flagged.every((r: any) => r.flagged)')
    const folders = (await api.get('/mail/folders')).body as any[]
    const trashIds = new Set(folders.filter((f) => f.role === 'trash' || f.role === 'junk').map((f) => f.id))
    assert.ok(flagged.every((r: any) => !trashIds.has(r.folderId)), 'flagged.every((r: any) => !trashIds.has(r.folderId))')
    assert.ok(flagged.some((r: any) => r.id === opening.id) && !flagged.some((r: any) => r.id === trashed.id), 'the flagged inbox message, not the trashed one')
    const bySubject = (await api.get(`/mail/messages?role=inbox&q=${encodeURIComponent('launch checklist')}`)).body.items
    assert.ok(bySubject.length > 0 && bySubject.every((r: any) => /launch checklist/i.test(r.subject)), 'bySubject.length > 0 && bySubject.every((r: any) => /launch checklist/i.test(r.subject))')
    const first = bySubject.find((r: any) => r.subject === 'Atlas launch checklist')
    assert.deepEqual([first.to.map((a: any) => a.name), first.cc.map((a: any) => a.name)], [['Alex Morgan'], ['Jonas Weber']])
    const bySender = (await api.get('/mail/messages?role=inbox&q=priya')).body.items
    assert.ok(bySender.some((r: any) => r.from.name === 'Priya Raman'), 'bySender.some((r: any) => r.from.name === \'Priya Raman\')')
    const byText = (await api.get(`/mail/messages?role=inbox&q=${encodeURIComponent('яблоки')}`)).body.items
    assert.ok(byText.some((r: any) => r.subject === 'Фотографии с дачи'), 'Cyrillic text search, case-insensitive')
  })

  test('older mail on the mail server: more "server", then older pages until the end', needs('demoData', 'simulatedServers'), async () => {
    const api = await signIn(ctx.url)
    const folders = (await api.get('/mail/folders')).body as any[]
    const archive = folders.find((f) => f.role === 'archive' && f.name === 'Archive')
    const ids = new Set<string>()
    let page = (await api.get(`/mail/messages?folder=${archive.id}&limit=50`)).body
    let sawServer = false
    for (let guard = 0; guard < 50; guard++) {
      for (const r of page.items) {
        assert.ok(!ids.has(r.id), 'no duplicates')
        ids.add(r.id)
      }
      if (!page.nextCursor) break
      sawServer ||= page.more === 'server'
      const older = page.more === 'server' ? '&older=1' : ''
      page = (await api.get(`/mail/messages?folder=${archive.id}&limit=50&cursor=${encodeURIComponent(page.nextCursor)}${older}`)).body
    }
    assert.ok(sawServer, 'sawServer')
    assert.equal(ids.size, 190)
    assert.ok(!page.more, '!page.more')
  })

  test('the deep search also finds mail that is only on the mail server', needs('demoData', 'simulatedServers'), async () => {
    await new Api(ctx.url).dev('POST', '/reset')
    const api = await signIn(ctx.url)
    const folders = (await api.get('/mail/folders')).body as any[]
    const archive = folders.find((f) => f.role === 'archive' && f.name === 'Archive')
    const shallow = (await api.get(`/mail/messages?folder=${archive.id}&q=postmortem`)).body.items.length
    const deep = (await api.get(`/mail/messages?folder=${archive.id}&q=postmortem&deep=1`)).body.items.length
    assert.ok(deep > shallow, 'deep > shallow')
  })

  const badQueries = ['limit=0', 'limit=abc', 'limit=201', 'cursor=garbage', 'folder=f-unknown', 'account=a-unknown']
  for (const query of badQueries) {
    test(`a page request with ${query} gets a clear JSON error`, async () => {
      const { api } = await freshUser(ctx.url)
      const reply = await api.get(`/mail/messages?${query}`)
      assert.ok(reply.status === 400 || reply.status === 404, 'reply.status === 400 || reply.status === 404')
      assert.equal(typeof reply.body.error.code, 'string')
    })
  }
})

describe('full messages and parts', () => {
  test('HTML newsletters carry remote images and a tracking pixel; plain mail has text only', async () => {
    const { api, accountId } = await freshUser(ctx.url)
    const html = '<h1>Frontend Weekly</h1><p><img src="https://img.frontendweekly.test/issue-12/cover.png" alt="Cover"></p>' +
      '<p>This week: CSS layers.</p><img src="https://track.frontendweekly.test/open?u=1" width="1" height="1" alt="">'
    const news = (await deliver({ accountId, subject: 'Frontend Weekly #12', from: { name: 'Frontend Weekly', email: 'news@frontendweekly.test' }, text: 'This week: CSS layers.', html })).message
    const plain = (await deliver({ accountId, subject: 'Lunch?', text: 'Shall we get ramen at noon?' })).message
    const full = (await api.get(`/mail/messages/${news.id}`)).body
    assert.match(full.body.html, /<img src="https:\/\/img\.frontendweekly\.test\//)
    assert.match(full.body.html, /width="1" height="1"/)
    for (const key of ['to', 'cc', 'replyTo', 'attachments']) assert.ok(Array.isArray(full[key]), key)
    const text = (await api.get(`/mail/messages/${plain.id}`)).body
    assert.equal(text.body.html, '')
    assert.match(text.body.text, /ramen/)
    assert.equal((await api.get('/mail/messages/m-unknown')).status, 404)
  })

  test('a message that arrives after another was opened opens as well', async () => {
    const { api, accountId } = await freshUser(ctx.url)
    for (const subject of ['First', 'Second', 'Third']) {
      const row = (await deliver({ accountId, subject, text: `The ${subject.toLowerCase()} one.` })).message
      const full = await api.get(`/mail/messages/${row.id}`)
      assert.equal(full.status, 200, `${subject}: ${JSON.stringify(full.body)}`)
      assert.match(full.body.body.text, new RegExp(`The ${subject.toLowerCase()} one`))
    }
  })

  const png = Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), Buffer.alloc(120, 7)])
  const pdf = Buffer.from('%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n')
  const dump = Buffer.from(Array.from({ length: 48 * 1024 }, (_, i) => (i * 31) % 256))
  const files: [string, string, Buffer, (bytes: Buffer) => boolean][] = [
    ['screenshot.png', 'image/png', png, (b) => b.subarray(1, 4).toString() === 'PNG'],
    ['contract.pdf', 'application/pdf', pdf, (b) => b.subarray(0, 5).toString() === '%PDF-' && b.includes('%%EOF')],
    ['export.bin', 'application/octet-stream', dump, (b) => b.equals(dump)],
  ]
  for (const [filename, type, content, check] of files) {
    test(`the ${type} attachment downloads with its bytes and type`, async () => {
      const { api, accountId } = await freshUser(ctx.url)
      const row = (await deliver({ accountId, subject: `Sending ${filename}`, attachments: [{ filename, contentType: type, base64: content.toString('base64') }] })).message
      assert.equal(row.hasAttachments, true)
      const full = (await api.get(`/mail/messages/${row.id}`)).body
      const attachment = full.attachments.find((a: any) => a.contentType === type)
      assert.equal(attachment.inline, false)
      assert.equal(attachment.filename, filename)
      const reply = await fetch(`${ctx.url}/api/v1/mail/messages/${row.id}/parts/${attachment.part}`, { headers: { Authorization: `Bearer ${api.token}` } })
      assert.equal(reply.status, 200)
      assert.equal(reply.headers.get('content-type'), type)
      assert.match(reply.headers.get('content-disposition') ?? '', /^attachment; filename=/)
      const bytes = Buffer.from(await reply.arrayBuffer())
      assert.equal(bytes.length, attachment.size)
      assert.equal(bytes.length, content.length)
      assert.ok(check(bytes), 'check(bytes)')
    })
  }

  test('an inline image is referred to by cid: in the HTML and served as a part', async () => {
    const { api, accountId } = await freshUser(ctx.url)
    const row = (await deliver({
      accountId, subject: 'Intranet news', replyTo: [{ name: 'Intranet team', email: 'intranet@northwind.test' }],
      html: '<p>Our new logo:</p><img src="cid:logo@intranet" alt="Logo">', text: 'Our new logo.',
      attachments: [{ filename: 'logo.png', contentType: 'image/png', base64: png.toString('base64'), inline: true, contentId: 'logo@intranet' }],
    })).message
    const full = (await api.get(`/mail/messages/${row.id}`)).body
    assert.deepEqual(full.replyTo, [{ name: 'Intranet team', email: 'intranet@northwind.test' }])
    const inline = full.attachments.find((a: any) => a.inline)
    assert.ok(full.body.html.includes(`cid:${inline.contentId}`), 'full.body.html.includes(`cid:${inline.contentId}`)')
    assert.equal(row.hasAttachments, false, 'inline images are not attachments in the list')
    const part = await fetch(`${ctx.url}/api/v1/mail/messages/${row.id}/parts/${inline.part}`, { headers: { Authorization: `Bearer ${api.token}` } })
    assert.equal(part.status, 200)
    const missing = await fetch(`${ctx.url}/api/v1/mail/messages/${row.id}/parts/99`, { headers: { Authorization: `Bearer ${api.token}` } })
    assert.equal(missing.status, 404)
    const anonymous = await fetch(`${ctx.url}/api/v1/mail/messages/${row.id}/parts/${inline.part}`)
    assert.equal(anonymous.status, 401)
  })

  test("another user's message is not found", async () => {
    const owner = await freshUser(ctx.url)
    const demo = owner.api
    const row = (await deliver({ accountId: owner.accountId, subject: 'Private' })).message
    const { api } = await freshUser(ctx.url)
    assert.equal((await api.get(`/mail/messages/${row.id}`)).status, 404)
    const act = await api.post('/mail/messages/actions', { ids: [row.id], action: 'trash' })
    assert.equal(act.status, 404)
    assert.equal((await demo.get(`/mail/messages/${row.id}`)).body.folderId, row.folderId)
  })
})

describe('message actions keep unread counts consistent', () => {
  async function setup() {
    const { api, accountId } = await freshUser(ctx.url)
    await deliver({ accountId, count: 12, subject: 'Batch', notify: false })
    const inbox = await folderOf(api, accountId, 'inbox')
    const rows = (await api.get(`/mail/messages?folder=${inbox.id}&limit=50`)).body.items as any[]
    return { api, accountId, inbox, ids: rows.map((r) => r.id) }
  }

  async function assertConsistent(api: Api) {
    for (const folder of (await api.get('/mail/folders')).body as any[]) {
      assert.equal(folder.unreadCount, await unreadByListing(api, folder.id), `unread count of ${folder.name}`)
    }
  }

  test('read, unread, flag, move, archive, trash, junk, back to the inbox and delete', async () => {
    const { api, accountId, inbox, ids } = await setup()
    const steps: [string[], string, string?][] = [
      [ids.slice(0, 3), 'read'], [ids.slice(1, 2), 'unread'], [ids.slice(0, 2), 'flag'], [ids.slice(0, 1), 'unflag'],
      [ids.slice(3, 5), 'archive'], [ids.slice(5, 7), 'trash'], [ids.slice(7, 8), 'junk'], [ids.slice(7, 8), 'notjunk'],
      [ids.slice(5, 6), 'inbox'], [ids.slice(6, 7), 'delete'],
    ]
    for (const [list, action] of steps) {
      const reply = await api.post('/mail/messages/actions', { ids: list, action })
      assert.equal(reply.status, 204, `${action}: ${JSON.stringify(reply.body)}`)
      await assertConsistent(api)
    }
    const archive = await folderOf(api, accountId, 'archive')
    const custom = await api.post('/mail/folders', { accountId, name: 'Keep' })
    assert.equal((await api.post('/mail/messages/actions', { ids: ids.slice(8, 10), action: 'move', folderId: custom.body.id })).status, 204)
    await assertConsistent(api)
    const archived = (await api.get(`/mail/messages?folder=${archive.id}`)).body.items.map((r: any) => r.id).sort()
    assert.deepEqual(archived, ids.slice(3, 5).sort())
    assert.equal((await api.get(`/mail/messages/${ids[6]}`)).status, 404, 'deleted for good')
    const first = (await api.get(`/mail/messages/${ids[0]}`)).body
    assert.equal(first.flagged, false)
    assert.equal(first.seen, true)
    assert.equal(first.folderId, inbox.id)
  })

  test('read-all marks a folder or every inbox and answers how many changed', async () => {
    const { api, inbox } = await setup()
    const before = (await api.get('/mail/folders')).body.find((f: any) => f.id === inbox.id).unreadCount
    assert.ok(before > 0, 'before > 0')
    const reply = await api.post('/mail/messages/read-all', { folderId: inbox.id })
    assert.equal(reply.body.updated, before)
    await assertConsistent(api)
    assert.equal((await api.post('/mail/messages/read-all', { role: 'inbox' })).body.updated, 0)
    assert.equal((await api.post('/mail/messages/read-all', {})).status, 400)
  })

  const refused: [string, (ids: string[], other: string) => unknown, number, string][] = [
    ['an unknown id among known ones', (ids) => ({ ids: [ids[0], 'm-unknown'], action: 'read' }), 404, 'not_found'],
    ['an unknown action', (ids) => ({ ids: [ids[0]], action: 'explode' }), 400, 'invalid_request'],
    ['ids given as text', (ids) => ({ ids: ids[0], action: 'read' }), 400, 'invalid_request'],
    ['no ids', () => ({ ids: [], action: 'read' }), 400, 'invalid_request'],
    ['a move without a folder', (ids) => ({ ids: [ids[0]], action: 'move' }), 400, 'invalid_request'],
    ["a move into another user's folder", (ids, other) => ({ ids: [ids[0]], action: 'move', folderId: other }), 404, 'not_found'],
    ['malformed JSON', () => '{"ids": [', 400, 'invalid_request'],
  ]
  for (const [what, body, status, code] of refused) {
    test(`an action with ${what} is refused with ${code} and changes nothing`, async () => {
      const { api, ids } = await setup()
      const stranger = await freshUser(ctx.url)
      const otherFolder = await folderOf(stranger.api, stranger.accountId, 'archive')
      const before = (await api.get('/mail/folders')).body
      const rowsBefore = (await api.get('/mail/messages?role=inbox&limit=50')).body.items
      const reply = await api.post('/mail/messages/actions', body(ids, otherFolder.id))
      assert.equal(reply.status, status)
      assert.equal(reply.body.error.code, code)
      assert.deepEqual((await api.get('/mail/folders')).body, before)
      assert.deepEqual((await api.get('/mail/messages?role=inbox&limit=50')).body.items, rowsBefore)
    })
  }
})

describe('drafts, sending and contacts', () => {
  test('a draft is saved into Drafts, found by its message, updated and deleted', async () => {
    const { api, accountId } = await freshUser(ctx.url)
    const drafts = await folderOf(api, accountId, 'drafts')
    const draft = { accountId, mode: 'new', to: [{ name: 'Ann', email: 'ann@example.org' }], cc: [], bcc: [], subject: 'Plan', text: 'Hello', html: '<p>Hello</p>' }
    const created = await api.post('/mail/drafts', draft)
    assert.equal(created.status, 201)
    assert.equal(typeof created.body.id, 'string')
    const [row] = (await api.get(`/mail/messages?folder=${drafts.id}`)).body.items
    assert.equal(row.subject, 'Plan')
    const found = await api.get(`/mail/drafts/by-message/${row.id}`)
    assert.deepEqual({ ...found.body, id: undefined }, { ...draft, id: undefined })
    const updated = await api.put(`/mail/drafts/${created.body.id}`, { ...draft, subject: 'Plan B' })
    assert.equal(updated.body.id, created.body.id)
    const rows = (await api.get(`/mail/messages?folder=${drafts.id}`)).body.items
    assert.deepEqual(rows.map((r: any) => r.subject), ['Plan B'])
    assert.equal((await api.put('/mail/drafts/d-unknown', draft)).status, 404)
    assert.equal((await api.post('/mail/drafts', { ...draft, to: 'ann@example.org' })).status, 400)
    assert.equal((await api.delete(`/mail/drafts/${created.body.id}`)).status, 204)
    assert.equal((await api.get(`/mail/messages?folder=${drafts.id}`)).body.items.length, 0)
  })

  test('sending a reply puts it into Sent in its conversation, marks the original answered and mails it', async () => {
    const { api, accountId } = await freshUser(ctx.url)
    const original = (await deliver({ accountId, subject: 'Question', from: { name: 'Ann', email: 'ann@example.org' } })).message
    const sentFolder = await folderOf(api, accountId, 'sent')
    const channel = await openChannel(ctx.url, api.token!)
    try {
      const sent = await api.post('/mail/send', { accountId, to: [{ name: 'Ann', email: 'ann@example.org' }], cc: [], bcc: [], subject: 'Re: Question', text: 'Answer', html: '<p>Answer</p>', replyTo: original.id })
      assert.equal(sent.status, 201, JSON.stringify(sent.body))
      const copy = await channel.next((f) => f.type === 'message.new' && f.data.message.folderId === sentFolder.id, WAIT_MS)
      assert.equal(copy.data.notify, false)
      const [row] = (await api.get(`/mail/messages?folder=${sentFolder.id}`)).body.items
      assert.equal(row.subject, 'Re: Question')
      assert.equal(row.seen, true)
      assert.equal(row.threadId, original.threadId)
      await channel.next((f) => f.type === 'message.flags' && f.data.id === original.id && f.data.answered === true, WAIT_MS)
      assert.equal((await api.get(`/mail/messages/${original.id}`)).body.answered, true)
    } finally {
      channel.close()
    }
    const mailed = await outbox('ann@example.org')
    assert.ok(mailed.some((m) => m.kind === 'message' && m.subject === 'Re: Question'), 'the message went out to ann@example.org')
  })

  test('sending consumes the draft it was written in', async () => {
    const { api, accountId } = await freshUser(ctx.url)
    const message = { accountId, to: [{ name: 'Ann', email: 'ann@example.org' }], cc: [], bcc: [], subject: 'Plan', text: 'Plan', html: '' }
    const draft = await api.post('/mail/drafts', { ...message, mode: 'new' })
    assert.equal(draft.status, 201)
    assert.equal((await api.post('/mail/send', { ...message, draftId: draft.body.id })).status, 201)
    const drafts = await folderOf(api, accountId, 'drafts')
    assert.equal((await api.get(`/mail/messages?folder=${drafts.id}`)).body.items.length, 0)
  })

  test('multipart sending keeps every file; mail to an own address lands in that inbox', async () => {
    const { api, accountId } = await freshUser(ctx.url)
    const accounts = (await api.get('/mail/accounts')).body
    const own = accounts[0].email
    const form = new FormData()
    form.append('message', JSON.stringify({ accountId, to: [{ name: '', email: own }], cc: [], bcc: [], subject: 'Files', text: 'Two files', html: '' }))
    form.append('files', new Blob([Buffer.from('hello')], { type: 'text/plain' }), 'notes.txt')
    form.append('files', new Blob([Buffer.from([1, 2, 3, 4])], { type: 'application/octet-stream' }), 'данные.bin')
    const inbox = await folderOf(api, accountId, 'inbox')
    const channel = await openChannel(ctx.url, api.token!)
    const reply = await api.request('POST', '/api/v1/mail/send', form)
    assert.equal(reply.status, 201, JSON.stringify(reply.body))
    await channel.next((f) => f.type === 'message.new' && f.data.message.folderId === inbox.id && f.data.message.subject === 'Files', WAIT_MS).finally(() => channel.close())
    const [arrived] = (await api.get(`/mail/messages?folder=${inbox.id}&q=Files`)).body.items
    assert.equal(arrived.seen, false)
    assert.equal(arrived.hasAttachments, true)
    const full = (await api.get(`/mail/messages/${arrived.id}`)).body
    assert.deepEqual(full.attachments.map((a: any) => [a.filename, a.size]), [['notes.txt', 5], ['данные.bin', 4]])
    const part = await fetch(`${ctx.url}/api/v1/mail/messages/${arrived.id}/parts/${full.attachments[1].part}`, { headers: { Authorization: `Bearer ${api.token}` } })
    assert.match(part.headers.get('content-disposition') ?? '', /filename\*=UTF-8''%D0%B4/)
  })

  test('a multipart boundary in mixed case, as browsers write it, is read as sent', async () => {
    const { api, accountId } = await freshUser(ctx.url)
    const boundary = '----WebKitFormBoundaryQx7PzLm3'
    const message = JSON.stringify({ accountId, to: [{ name: '', email: 'ann@example.org' }], cc: [], bcc: [], subject: 'Browser form', text: 'x', html: '' })
    const body =
      `--${boundary}\r\nContent-Disposition: form-data; name="message"\r\n\r\n${message}\r\n` +
      `--${boundary}\r\nContent-Disposition: form-data; name="files"; filename="report <q1>.txt"\r\nContent-Type: text/plain\r\n\r\nfigures\r\n` +
      `--${boundary}--\r\n`
    const sent = await folderOf(api, accountId, 'sent')
    const channel = await openChannel(ctx.url, api.token!)
    const reply = await api.request('POST', '/api/v1/mail/send', body, { 'Content-Type': `multipart/form-data; boundary=${boundary}` })
    assert.equal(reply.status, 201, JSON.stringify(reply.body))
    await channel.next((f) => f.type === 'message.new' && f.data.message.folderId === sent.id, WAIT_MS).finally(() => channel.close())
    const [row] = (await api.get(`/mail/messages?folder=${sent.id}`)).body.items
    const full = (await api.get(`/mail/messages/${row.id}`)).body
    assert.deepEqual(full.attachments.map((a: any) => [a.filename, a.size]), [['report <q1>.txt', 7]])
  })

  const sendRefusals: [string, Record<string, unknown>, number, string][] = [
    ['no recipients', { to: [], cc: [], bcc: [] }, 400, 'no_recipients'],
    ['a malformed recipient', { to: [{ name: '', email: 'not an address' }] }, 400, 'invalid_recipient'],
    ['a recipient the server refuses', { to: [{ name: '', email: 'gone@bounce.test' }] }, 502, 'send_failed'],
  ]
  for (const [what, change, status, code] of sendRefusals) {
    test(`sending with ${what} is refused with ${code} and nothing is stored`, async () => {
      const { api, accountId } = await freshUser(ctx.url)
      const reply = await api.post('/mail/send', { accountId, to: [], cc: [], bcc: [], subject: 'x', text: 'x', html: '', ...change })
      assert.equal(reply.status, status)
      assert.equal(reply.body.error.code, code)
      // The client puts the message into its own text ("Invalid address: {detail}"), so it holds the address alone.
      if (code === 'invalid_recipient') assert.equal(reply.body.error.message, 'not an address')
      const sent = await folderOf(api, accountId, 'sent')
      assert.equal((await api.get(`/mail/messages?folder=${sent.id}`)).body.items.length, 0)
    })
  }

  test('contacts come from the addresses seen, most frequent first, without own addresses', async () => {
    const { api, accountId } = await freshUser(ctx.url)
    const own = ((await api.get('/mail/accounts')).body as any[])[0].email as string
    const senders = [
      ['Priya Raman', 'priya.raman@northwind.test', 3], ['Prince Adeyemi', 'prince@example.org', 1], ['Ирина Соколова', 'irina.sokolova@example.ru', 1],
      ['Jonas Weber', 'jonas.weber@northwind.test', 1], ['Mia Chen', 'mia@example.org', 1], ['Noah Berg', 'noah@example.org', 1],
      ['Lena Fox', 'lena@example.org', 1], ['Omar Haddad', 'omar@example.org', 1], ['Sara Lind', 'sara@example.org', 1],
    ] as const
    for (const [name, email, times] of senders) {
      await deliver({ accountId, from: { name, email }, to: [{ name: 'Me', email: own }], subject: `From ${name}`, count: times, notify: false })
    }
    const all = (await api.get('/mail/contacts?q=&limit=8')).body
    assert.equal(all.length, 8)
    assert.ok(all.every((c: any) => typeof c.email === 'string' && typeof c.name === 'string'), 'all.every((c: any) => typeof c.email === \'string\' && typeof c.name === \'string\')')
    assert.ok(!all.some((c: any) => c.email.toLowerCase() === own.toLowerCase()), 'no own address')
    const priya = (await api.get('/mail/contacts?q=pri&limit=8')).body
    assert.deepEqual(priya.map((c: any) => c.email), ['priya.raman@northwind.test', 'prince@example.org'])
    const spaced = (await api.get(`/mail/contacts?q=${encodeURIComponent('Priya R')}&limit=8`)).body
    assert.ok(spaced.length <= 8, 'spaced.length <= 8')
    const cyrillic = (await api.get(`/mail/contacts?q=${encodeURIComponent('ирина')}&limit=8`)).body
    assert.equal(cyrillic[0].name, 'Ирина Соколова')
  })
})
