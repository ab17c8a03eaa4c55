// Mail controls: deliveries of any shape, raw folder trees, the clock, remote content, and the state dump.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { Api, freshUser, openChannel, signIn, useService } from './support.ts'

const ctx = useService()
const dev = () => new Api(ctx.url)

describe('a fuller delivery', () => {
  test('attachments with content, type, inline and content id; cc, reply-to and answered; every id in the reply', async () => {
    const { api, accountId } = await freshUser(ctx.url)
    const reply = await dev().dev('POST', '/deliver', {
      accountId, count: 3, notify: false, answered: true,
      cc: [{ name: 'Copy', email: 'copy@example.org' }],
      replyTo: [{ name: 'Desk', email: 'desk@example.org' }],
      html: '<p><img src="cid:logo@x"></p>',
      attachments: [
        { filename: 'logo.png', contentType: 'image/png', base64: 'iVBORw0KGgo=', inline: true, contentId: 'logo@x' },
        { filename: 'Отчёт.PDF', contentType: 'application/octet-stream', content: 'not really a pdf' },
        { filename: 'big.bin', size: 1_000_000 },
      ],
    })
    assert.equal(reply.status, 201)
    assert.equal(reply.body.ids.length, 3)
    for (const id of reply.body.ids) {
      const full = (await api.get(`/mail/messages/${id}`)).body
      assert.equal(full.answered, true)
      assert.deepEqual(full.cc, [{ name: 'Copy', email: 'copy@example.org' }])
      assert.deepEqual(full.replyTo, [{ name: 'Desk', email: 'desk@example.org' }])
      assert.equal(full.hasAttachments, true)
      assert.deepEqual(full.attachments.map((a: any) => [a.filename, a.contentType, a.size, a.inline, a.contentId]), [
        ['logo.png', 'image/png', 8, true, 'logo@x'],
        ['Отчёт.PDF', 'application/octet-stream', 16, false, ''],
        ['big.bin', 'application/octet-stream', 1_000_000, false, ''],
      ])
    }
    const part = await fetch(`${ctx.url}/api/v1/mail/messages/${reply.body.ids[0]}/parts/2`, { headers: { Authorization: `Bearer ${api.token}` } })
    assert.equal(await part.text(), 'not really a pdf')
  })
})

describe('raw folders', () => {
  test('any names, delimiters, roles, selectable flags and order, announced and listed as given', async () => {
    const { api, accountId } = await freshUser(ctx.url)
    const channel = await openChannel(ctx.url, api.token!)
    try {
      const tree = [
        { name: 'INBOX', role: 'inbox', sortOrder: 0 },
        { name: 'INBOX.Projects', delimiter: '.', selectable: false, sortOrder: 5 },
        { name: 'inbox.projects.Atlas', delimiter: '.', sortOrder: 1 },
        { name: '/Archive', delimiter: '/', role: 'archive', sortOrder: 2 },
        { name: '[Gmail]', selectable: false, sortOrder: -1 },
        { name: '[Gmail]/All Mail', role: 'all' },
      ]
      const reply = await dev().dev('POST', '/folders', { accountId, replace: true, folders: tree })
      assert.equal(reply.status, 201)
      const announced = await channel.next((f) => f.type === 'folders.updated' && f.data.folders.length === tree.length)
      const listed = ((await api.get('/mail/folders')).body as any[]).filter((f) => f.accountId === accountId)
      for (const list of [listed, announced.data.folders]) {
        assert.deepEqual(list.map((f: any) => [f.name, f.delimiter, f.role, f.selectable, f.sortOrder]), [
          ['INBOX', '/', 'inbox', true, 0],
          ['INBOX.Projects', '.', '', false, 5],
          ['inbox.projects.Atlas', '.', '', true, 1],
          ['/Archive', '/', 'archive', true, 2],
          ['[Gmail]', '/', '', false, -1],
          ['[Gmail]/All Mail', '/', 'all', true, 100],
        ])
      }
      assert.equal(listed[2].displayName, 'Atlas')
      const container = listed[1].id
      assert.equal((await dev().dev('POST', '/deliver', { accountId, folderId: container })).status, 400, 'a container holds no mail')
      const into = (await dev().dev('POST', '/deliver', { accountId, folderId: listed[3].id, notify: false })).body.message
      assert.equal(into.folderId, listed[3].id)
    } finally {
      channel.close()
    }
  })
})

describe('the clock', () => {
  test('set and advanced, it moves cooldowns and dates, and a long silence pauses mailboxes for inactivity', async () => {
    const { api, accountId } = await freshUser(ctx.url)
    const userId = (await api.get('/me')).body.user.id
    const set = await dev().dev('POST', '/clock', { at: '2030-05-01T12:00:00.000Z' })
    assert.ok(Math.abs(Date.parse(set.body.now) - Date.parse('2030-05-01T12:00:00.000Z')) < 1000)
    const delivered = (await dev().dev('POST', '/deliver', { accountId, notify: false })).body.message
    assert.equal(delivered.date.slice(0, 13), '2030-05-01T12', 'new mail carries the service\'s time')

    // Opening the channel is the user's last activity, at the new time.
    const channel = await openChannel(ctx.url, api.token!)
    try {
      await dev().dev('POST', '/clock', { advanceMs: 13 * 24 * 3600_000 })
      const dump = (await dev().dev('GET', `/state?userId=${userId}`)).body
      assert.notEqual(dump.accounts[0].syncStatus, 'paused', 'not yet: 13 days')
      const now = (await dev().dev('POST', '/clock', { advanceMs: 2 * 24 * 3600_000 })).body.now
      assert.ok(Date.parse(now) > Date.parse('2030-05-16T11:00:00.000Z'))
      const paused = await channel.next((f) => f.type === 'account.updated' && f.data.id === accountId && f.data.syncStatus === 'paused')
      assert.equal(paused.data.pausedReason, 'inactive')
    } finally {
      channel.close()
      await dev().dev('DELETE', '/clock')
    }
    assert.ok(Math.abs(Date.parse((await dev().dev('GET', '/clock')).body.now) - Date.now()) < 1000, 'back to real time')
  })

  test('the confirmation code cooldown follows the clock', async () => {
    const api = new Api(ctx.url)
    const email = `cooldown-${Date.now()}@pelimo.test`
    const signup = await api.post('/auth/signup', { email, password: 'a long password', displayName: '', device: { name: 'Test', platform: 'linux' } })
    api.token = signup.body.token
    assert.equal((await api.post('/auth/resend-verification')).body.error.code, 'verification_cooldown')
    await dev().dev('POST', '/clock', { advanceMs: 61_000 })
    try {
      assert.equal((await api.post('/auth/resend-verification')).status, 204)
    } finally {
      await dev().dev('DELETE', '/clock')
    }
  })
})

describe('remote content', () => {
  test('is served on another loopback origin, and every request it receives is logged', async () => {
    await dev().dev('DELETE', '/remote')
    const { origin } = (await dev().dev('GET', '/remote')).body
    const host = new URL(origin).hostname
    assert.notEqual(new URL(origin).origin, new URL(ctx.url).origin)
    assert.equal(host, '127.0.0.2')
    const pixel = await fetch(`${origin}/track/pixel.png?u=42`, { headers: { Referer: 'http://127.0.0.1/reader' } })
    assert.equal(pixel.headers.get('content-type'), 'image/png')
    assert.equal((await pixel.arrayBuffer()).byteLength > 0, true)
    const css = await fetch(`${origin}/style.css`)
    assert.match(await css.text(), /outline/)
    const { hits } = (await dev().dev('GET', '/remote')).body
    assert.deepEqual(hits.map((h: any) => [h.path, h.query]), [['/track/pixel.png', { u: '42' }], ['/style.css', {}]])
    assert.equal(hits[0].referer, 'http://127.0.0.1/reader')
    await dev().dev('DELETE', '/remote')
    assert.deepEqual((await dev().dev('GET', '/remote')).body.hits, [])
  })
})

describe('the state dump', () => {
  /** Every row of a view, following cursors and the mail server's continuation. */
  async function everyRow(api: Api, query: string): Promise<any[]> {
    const rows: any[] = []
    let cursor = ''
    let older = false
    for (;;) {
      const page: any = (await api.get(`/mail/messages?${query}&limit=100${cursor ? `&cursor=${encodeURIComponent(cursor)}` : ''}${older ? '&older=1' : ''}`)).body
      rows.push(...page.items)
      if (!page.nextCursor) return rows
      cursor = page.nextCursor
      older = page.more === 'server'
    }
  }
  const shape = (m: any) => [m.id, m.folderId, m.date, m.seen, m.flagged, m.answered]
  const inOrder = (a: any, b: any) => Date.parse(b.date) - Date.parse(a.date) || (a.id < b.id ? 1 : a.id > b.id ? -1 : 0)

  test('matches what paging every folder, the unified inbox and the flagged view return', async () => {
    await dev().dev('POST', '/reset')
    const api = await signIn(ctx.url)
    await api.get(`/mail/messages?role=inbox&q=report&deep=1&limit=20`)
    await api.post('/mail/messages/actions', { ids: [(await api.get('/mail/messages?role=inbox&limit=1')).body.items[0].id], action: 'flag' })
    for (const folder of (await dev().dev('GET', '/state?user=demo@pelimo.test')).body.folders.filter((f: any) => f.selectable)) {
      const rows = await everyRow(api, `folder=${folder.id}`)
      const dump = (await dev().dev('GET', '/state?user=demo@pelimo.test')).body
      const inDump = dump.messages.filter((m: any) => m.folderId === folder.id)
      assert.deepEqual(rows.map(shape), inDump.map(shape), folder.name)
      assert.equal(rows.length, folder.total, `${folder.name}: total`)
      assert.equal(rows.filter((m) => !m.seen).length, dump.folders.find((f: any) => f.id === folder.id).unreadCount, `${folder.name}: unread`)
    }
    const dump = (await dev().dev('GET', '/state?user=demo@pelimo.test')).body
    const role = new Map<string, string>(dump.folders.map((f: any) => [f.id, f.role]))
    const views: [string, string, (m: any) => boolean][] = [
      ['the unified inbox', 'role=inbox', (m) => role.get(m.folderId) === 'inbox'],
      ['the flagged view', 'flagged=1', (m) => m.flagged && role.get(m.folderId) !== 'trash' && role.get(m.folderId) !== 'junk'],
    ]
    for (const [view, query, belongs] of views) {
      const expected = (dump.messages as any[]).filter(belongs).sort(inOrder)
      assert.deepEqual((await everyRow(api, query)).map(shape), expected.map(shape), view)
    }
    const drafts = dump.drafts as any[]
    assert.ok(drafts.length > 0 && drafts.every((d) => dump.messages.some((m: any) => m.id === d.messageId && m.draftId === d.id)))
  })
})
