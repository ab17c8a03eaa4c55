// The demo user's mail holds the ordinary awkward cases the workspace must show, and nothing hostile.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { EDGE_SUBJECTS } from '../seed-edge.ts'
import { Api, signIn, useService } from './support.ts'

const ctx = useService()

async function inbox(api: Api): Promise<{ id: string; rows: any[] }> {
  const accounts = (await api.get('/mail/accounts')).body as any[]
  const work = accounts.find((a) => a.authType === 'password')
  const folder = ((await api.get('/mail/folders')).body as any[]).find((f) => f.accountId === work.id && f.role === 'inbox')
  return { id: folder.id, rows: (await api.get(`/mail/messages?folder=${folder.id}&limit=200`)).body.items }
}

const bySubject = (rows: any[], subject: string) => {
  const row = rows.find((r) => r.subject === subject)
  assert.ok(row, `a message "${subject}"`)
  return row
}

describe('edge cases in the demo mail', () => {
  test('no subject, a sender without a name, and a conversation of five senders with one member in Trash', async () => {
    const api = await signIn(ctx.url)
    const { id, rows } = await inbox(api)
    assert.ok(rows.some((r) => r.subject === ''), 'a message without a subject')
    assert.deepEqual(bySubject(rows, EDGE_SUBJECTS.nameless).from.name, '')
    const grouped = (await api.get(`/mail/messages?folder=${id}&threads=1&limit=200`)).body.items as any[]
    const crowded = grouped.find((r) => r.subject.endsWith(EDGE_SUBJECTS.crowded))
    assert.equal(crowded.thread.count, 5, 'the member in Trash is not in the inbox row')
    assert.equal(crowded.thread.participants.length, 4, 'participants stop at four')
    const all = (await api.get(`/mail/threads/${crowded.threadId}?includeTrash=1`)).body.items as any[]
    assert.equal(all.length, 6)
    assert.equal(new Set(all.map((m) => m.from.email)).size, 5)
    assert.equal((await api.get(`/mail/threads/${crowded.threadId}`)).body.items.length, 5)
  })

  test('plain text with nested quotes, links before punctuation and literal tags; mail, phone and app links', async () => {
    const api = await signIn(ctx.url)
    const { rows } = await inbox(api)
    const quoted = (await api.get(`/mail/messages/${bySubject(rows, EDGE_SUBJECTS.quoted).id}`)).body
    assert.equal(quoted.body.html, '')
    for (const piece of ['>> ', '>>> ', 'lunch-rota).', '<b>bold</b>', '\n-- \n']) assert.ok(quoted.body.text.includes(piece), piece)
    const links = (await api.get(`/mail/messages/${bySubject(rows, EDGE_SUBJECTS.links).id}`)).body
    for (const scheme of ['mailto:', 'tel:', 'pelimo://']) {
      assert.ok(links.body.text.includes(scheme) && links.body.html.includes(`href="${scheme}`), scheme)
    }
  })

  test('attachments: other scripts, an archive, ".PDF" of a generic type, a broken inline image and a 20 MB file', async () => {
    const api = await signIn(ctx.url)
    const { rows } = await inbox(api)
    const files = (await api.get(`/mail/messages/${bySubject(rows, EDGE_SUBJECTS.files).id}`)).body.attachments as any[]
    assert.deepEqual(files.map((a) => [a.filename, a.contentType]), [
      ['Отчёт за май.pdf', 'application/pdf'],
      ['Übersicht 2026 — café.txt', 'text/plain'],
      ['報告書.txt', 'text/plain'],
      ['workshop-files.zip', 'application/zip'],
      ['SCAN_0042.PDF', 'application/octet-stream'],
    ])
    const broken = (await api.get(`/mail/messages/${bySubject(rows, EDGE_SUBJECTS.broken).id}`)).body
    const banner = broken.attachments.find((a: any) => a.contentId === 'banner@northwind.test')
    assert.equal(banner.inline, true)
    assert.ok(broken.body.html.includes('cid:banner@northwind.test'))
    const part = await fetch(`${ctx.url}/api/v1/mail/messages/${broken.id}/parts/${banner.part}`, { headers: { Authorization: `Bearer ${api.token}` } })
    assert.notDeepEqual([...new Uint8Array(await part.arrayBuffer()).slice(0, 4)], [0x89, 0x50, 0x4e, 0x47], 'not a PNG')
    const large = (await api.get(`/mail/messages/${bySubject(rows, EDGE_SUBJECTS.large).id}`)).body
    assert.equal(large.attachments[0].size, 20 * 1024 * 1024)
  })

  test('no message of the demo user carries script, event handlers or javascript: links', async () => {
    const api = await signIn(ctx.url)
    const dump = (await new Api(ctx.url).dev('GET', '/state?user=demo@pelimo.test')).body
    const ids = (dump.messages as any[]).filter((m) => !m.serverOnly).map((m) => m.id)
    for (const id of ids) {
      const { html } = (await api.get(`/mail/messages/${id}`)).body.body
      assert.doesNotMatch(html, /<script|<iframe|<object|<embed|\son[a-z]+\s*=|javascript:/i, id)
    }
  })
})
