// Paging lists every message once and in one order: past the service's copy onto the mail server, after
// searches that fetched older mail, and among messages that share one date.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { Api, connectMailbox, deliver, freshUser, needs, PASSWORD, signIn, useService } from './support.ts'

const ctx = useService()

interface Row {
  id: string
  date: string
  thread?: { ids: string[] }
}

/** Walks a view the way the list does: `cursor` while there is one, `older` once the service says "server". */
async function walk(api: Api, query: string, limit: number): Promise<Row[]> {
  const rows: Row[] = []
  let cursor = ''
  let older = false
  for (let guard = 0; guard < 500; guard++) {
    const page = await api.get(`/mail/messages?${query}${cursor ? `&cursor=${encodeURIComponent(cursor)}` : ''}&limit=${limit}${older ? '&older=1' : ''}`)
    assert.equal(page.status, 200, JSON.stringify(page.body))
    if (older) assert.ok(page.body.items.length > 0, 'a page fetched from the mail server is never empty while it says there is more')
    rows.push(...page.body.items)
    if (!page.body.nextCursor) return rows
    cursor = page.body.nextCursor
    older = page.body.more === 'server'
  }
  throw new Error('paging did not end')
}

/** The service's one order: newer first; equal dates by id, the greater (as plain strings) first. */
function inServiceOrder(a: Row, b: Row): number {
  const byDate = Date.parse(b.date) - Date.parse(a.date)
  return byDate !== 0 ? byDate : a.id === b.id ? 0 : a.id < b.id ? 1 : -1
}

async function demoArchive(): Promise<{ api: Api; folderId: string }> {
  await new Api(ctx.url).dev('POST', '/reset')
  const api = await signIn(ctx.url)
  const folders = (await api.get('/mail/folders')).body as any[]
  const work = ((await api.get('/mail/accounts')).body as any[]).find((a) => a.authType === 'password')
  return { api, folderId: folders.find((f) => f.accountId === work.id && f.role === 'archive').id }
}

describe('a folder that continues on the mail server', needs('demoData', 'simulatedServers'), () => {
  // What the user did in the folder before scrolling through it from the top.
  const before: [string, string[]][] = [
    ['nothing', []],
    ['one deep search', ['q=2022&deep=1']],
    ['two deep searches and a quick one', ['q=2022&deep=1', 'q=invoice&deep=1', 'q=report']],
    ['a deep search in conversations', ['q=2023&deep=1&threads=1']],
  ]

  test('lists every message exactly once, in order, whatever searches came before', async () => {
    let reference: string[] = []
    for (const [what, searches] of before) {
      const { api, folderId } = await demoArchive()
      for (const search of searches) assert.equal((await api.get(`/mail/messages?folder=${folderId}&${search}&limit=50`)).status, 200)
      const rows = await walk(api, `folder=${folderId}`, 20)
      const ids = rows.map((r) => r.id)
      assert.equal(new Set(ids).size, ids.length, `${what}: no message twice`)
      assert.deepEqual(rows, [...rows].sort(inServiceOrder), `${what}: in order`)
      if (!reference.length) reference = ids
      else assert.deepEqual(ids, reference, `${what}: the same messages as without searching`)
    }
    assert.equal(reference.length, 190, 'the service\'s 40 and the mail server\'s 150')
  })

  test('conversations page across the frontier the same way', async () => {
    const { api, folderId } = await demoArchive()
    await api.get(`/mail/messages?folder=${folderId}&q=2022&deep=1&limit=50`)
    const rows = await walk(api, `folder=${folderId}&threads=1`, 15)
    const members = rows.flatMap((r) => r.thread!.ids)
    assert.equal(new Set(members).size, members.length)
    assert.equal(members.length, 190)
  })
})

describe('messages that share one date', () => {
  test('one order in every view and page size: the greater id first; a conversation the reverse', async () => {
    const { api, accountId, email } = await freshUser(ctx.url)
    const second = await connectMailbox({ email, password: PASSWORD }, `second-${Date.now()}@pelimo.test`)
    const date = '2026-02-02T09:00:00.000Z'
    const first = await deliver({ accountId, count: 5, sameDate: true, date, subject: 'Tie', flagged: true, notify: false })
    await deliver({ accountId: second, count: 4, sameDate: true, date, subject: 'Tie', flagged: true, notify: false })
    const threadId = first.message.threadId
    await deliver({ accountId, count: 3, sameDate: true, date, subject: 'Tie in a thread', threadId, notify: false })
    const inbox = ((await api.get('/mail/folders')).body as any[]).find((f) => f.accountId === accountId && f.role === 'inbox')

    const views: [string, string, number][] = [
      ['one folder', `folder=${inbox.id}`, 8],
      ['the unified inbox', 'role=inbox', 12],
      ['the flagged view', 'flagged=1', 9],
      ['a search', 'role=inbox&q=tie', 12],
    ]
    for (const [view, query, count] of views) {
      const whole = (await api.get(`/mail/messages?${query}&limit=100`)).body.items as Row[]
      const ties = whole.filter((r) => r.date === date)
      assert.equal(ties.length, count, view)
      assert.deepEqual(ties.map((r) => r.id), [...ties].sort(inServiceOrder).map((r) => r.id), view)
      for (const limit of [1, 2, 5]) {
        assert.deepEqual((await walk(api, query, limit)).map((r) => r.id), whole.map((r) => r.id), `${view}, pages of ${limit}`)
      }
    }
    const grouped = (await api.get(`/mail/messages?folder=${inbox.id}&threads=1&limit=100`)).body.items as Row[]
    const row = grouped.find((r) => r.thread!.ids.length === 4)!
    const members = (await api.get(`/mail/threads/${threadId}`)).body.items as Row[]
    assert.deepEqual(row.thread!.ids, [...row.thread!.ids].sort().reverse(), 'a row\'s ids: the greater first')
    assert.deepEqual(members.map((m) => m.id), [...row.thread!.ids].reverse(), 'a conversation: oldest first, so the smaller id first')
    assert.equal(row.id, row.thread!.ids[0])
  })
})
