// Deleting from Trash, drafts and replies whose other half vanished, a draft's files, and the size of a draft's body.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { Api, deliver, freshUser, openChannel, settled, state, useService } from './support.ts'

const ctx = useService()

async function folderOf(api: Api, accountId: string, role: string) {
  return ((await api.get('/mail/folders')).body as any[]).find((f) => f.accountId === accountId && f.role === role)
}

async function idsIn(api: Api, folderId: string): Promise<string[]> {
  return ((await api.get(`/mail/messages?folder=${folderId}&limit=200`)).body.items as any[]).map((m) => m.id)
}

describe('"trash" inside Trash', () => {
  test('deletes those messages for good and announces it; others in the same request move to Trash', async (t) => {
    const { api, accountId, email } = await freshUser(ctx.url)
    const channel = await openChannel(ctx.url, api.token!)
    t.after(() => channel.close())
    const old = (await deliver({ accountId, subject: 'Old news', notify: false })).message
    const fresh = (await deliver({ accountId, subject: 'Fresh news', notify: false })).message
    assert.equal((await api.post('/mail/messages/actions', { ids: [old.id], action: 'trash' })).status, 204)
    const trash = await folderOf(api, accountId, 'trash')
    assert.deepEqual(await idsIn(api, trash.id), [old.id])

    const at = channel.frames.length
    assert.equal((await api.post('/mail/messages/actions', { ids: [old.id, fresh.id], action: 'trash' })).status, 204)
    assert.equal((await api.get(`/mail/messages/${old.id}`)).status, 404, 'gone for good')
    assert.deepEqual(await idsIn(api, trash.id), [fresh.id])
    const deleted = await channel.next((f) => f.type === 'messages.deleted' && f.data.ids.includes(old.id), 3000, at)
    assert.ok(!deleted.data.ids.includes(fresh.id), 'the moved message is announced apart from the deleted one')
    await channel.next((f) => f.type === 'message.new' && f.data.message.id === fresh.id && f.data.message.folderId === trash.id, 3000, at)
    // Not merely hidden from the pages: the service itself holds it no more.
    await settled()
    const held = (await state(email)).messages
    assert.deepEqual(held.filter((m) => m.id === old.id || m.id === fresh.id).map((m) => [m.id, m.folderId]), [[fresh.id, trash.id]])
  })
})

describe('a reply or a draft whose other half vanished', () => {
  /** A user with a message to answer and a saved reply draft to it. */
  async function withReplyDraft() {
    const user = await freshUser(ctx.url)
    const original = (await deliver({ accountId: user.accountId, subject: 'Question', from: { name: 'Ann', email: 'ann@example.org' }, notify: false })).message
    const draft = {
      accountId: user.accountId, mode: 'reply', to: [{ name: 'Ann', email: 'ann@example.org' }], cc: [], bcc: [],
      subject: 'Re: Question', text: 'First answer', html: '', replyTo: original.id,
    }
    const saved = await user.api.post('/mail/drafts', draft)
    assert.equal(saved.status, 201)
    return { ...user, original, draft, draftId: saved.body.id as string, draftMessageId: saved.body.messageId as string }
  }
  const remove = (api: Api, id: string) => api.post('/mail/messages/actions', { ids: [id], action: 'delete' })

  test('sending after the answered message was deleted goes out, in a conversation of its own', async () => {
    const { api, accountId, original, draft, draftId } = await withReplyDraft()
    assert.equal((await remove(api, original.id)).status, 204)
    const sent = await api.post('/mail/send', { ...draft, draftId })
    assert.equal(sent.status, 201, JSON.stringify(sent.body))
    const row = (await api.get(`/mail/messages/${sent.body.id}`)).body
    assert.notEqual(row.threadId, original.threadId)
    assert.deepEqual(await idsIn(api, (await folderOf(api, accountId, 'drafts')).id), [], 'the draft was used')
  })

  const gone: [string, (api: Api, d: Awaited<ReturnType<typeof withReplyDraft>>) => Promise<unknown>][] = [
    ['its message was deleted', (api, d) => remove(api, d.draftMessageId)],
    ['it was discarded', (api, d) => api.delete(`/mail/drafts/${d.draftId}`)],
    ['it was sent already', (api, d) => api.post('/mail/send', { ...d.draft, draftId: d.draftId })],
  ]
  for (const [how, vanish] of gone) {
    test(`a draft that is gone because ${how}: send goes out, delete is done, save brings it back`, async () => {
      const d = await withReplyDraft()
      const { api, accountId, draft, draftId } = d
      await vanish(api, d)
      const drafts = (await folderOf(api, accountId, 'drafts')).id
      const sent = await api.post('/mail/send', { ...draft, subject: 'Re: Question (again)', draftId })
      assert.equal(sent.status, 201, JSON.stringify(sent.body))
      assert.equal((await api.delete(`/mail/drafts/${draftId}`)).status, 204)

      const saved = await api.put(`/mail/drafts/${draftId}`, { ...draft, text: 'Second answer' })
      assert.equal(saved.status, 200, JSON.stringify(saved.body))
      assert.equal(saved.body.id, draftId)
      const [messageId] = await idsIn(api, drafts)
      assert.equal(messageId, saved.body.messageId)
      const back = (await api.get(`/mail/drafts/by-message/${messageId}`)).body
      assert.deepEqual([back.id, back.text, back.replyTo], [draftId, 'Second answer', d.original.id])
    })
  }

  test('another user\'s draft id is never taken over, gone or not', async () => {
    const owner = await withReplyDraft()
    const stranger = await freshUser(ctx.url)
    const body = { ...owner.draft, accountId: stranger.accountId, replyTo: '' }
    assert.equal((await stranger.api.put(`/mail/drafts/${owner.draftId}`, body)).status, 404)
    await owner.api.delete(`/mail/drafts/${owner.draftId}`)
    assert.equal((await stranger.api.put(`/mail/drafts/${owner.draftId}`, body)).status, 404)
    assert.equal((await stranger.api.delete(`/mail/drafts/${owner.draftId}`)).status, 404)
    assert.equal((await stranger.api.put('/mail/drafts/d-never-made', body)).status, 404)
  })
})

describe('a draft\'s files', () => {
  function draftForm(draft: Record<string, unknown>, files: Array<[string, string, Buffer]>): FormData {
    const form = new FormData()
    form.append('message', JSON.stringify(draft))
    for (const [name, type, bytes] of files) form.append('files', new Blob([new Uint8Array(bytes)], { type }), name)
    return form
  }
  const download = async (url: string, api: Api, messageId: string, part: string) =>
    Buffer.from(await (await fetch(`${url}/api/v1/mail/messages/${messageId}/parts/${part}`, { headers: { Authorization: `Bearer ${api.token}` } })).arrayBuffer())

  test('are kept with each save, listed by its message and downloaded from it; a save without them drops them', async () => {
    const { api, accountId } = await freshUser(ctx.url)
    const draft = { accountId, mode: 'new', to: [{ name: 'Ann', email: 'ann@example.org' }], cc: [], bcc: [], subject: 'Venues', text: 'Three venues', html: '' }
    const pdf = Buffer.from('%PDF-1.4 venues')
    const photo = Buffer.from(Array.from({ length: 2048 }, (_, i) => (i * 13) % 256))
    const files: Array<[string, string, Buffer]> = [['venues.pdf', 'application/pdf', pdf], ['фото.png', 'image/png', photo]]
    const created = await api.post('/mail/drafts', draftForm(draft, files))
    assert.equal(created.status, 201, JSON.stringify(created.body))
    const updated = await api.put(`/mail/drafts/${created.body.id}`, draftForm({ ...draft, subject: 'Venues, two left' }, files))
    assert.equal(updated.status, 200, JSON.stringify(updated.body))
    const drafts = (await folderOf(api, accountId, 'drafts')).id
    const [row] = (await api.get(`/mail/messages?folder=${drafts}`)).body.items
    assert.deepEqual([row.subject, row.hasAttachments], ['Venues, two left', true])
    const back = (await api.get(`/mail/drafts/by-message/${row.id}`)).body
    assert.deepEqual(back.attachments.map((a: any) => [a.filename, a.contentType, a.size, a.inline]), [['venues.pdf', 'application/pdf', pdf.length, false], ['фото.png', 'image/png', photo.length, false]])
    assert.ok((await download(ctx.url, api, row.id, back.attachments[1].part)).equals(photo), 'the file comes back byte for byte')

    assert.equal((await api.put(`/mail/drafts/${created.body.id}`, { ...draft, subject: 'Venues, none attached' })).status, 200)
    const [bare] = (await api.get(`/mail/messages?folder=${drafts}`)).body.items
    assert.equal(bare.hasAttachments, false)
    assert.equal((await api.get(`/mail/drafts/by-message/${bare.id}`)).body.attachments, undefined, 'a draft without files has no attachments member')
  })

  test('names are made safe, and more than 30 MB together is refused with nothing saved', async () => {
    const { api, accountId } = await freshUser(ctx.url)
    const draft = { accountId, mode: 'new', to: [], cc: [], bcc: [], subject: 'Names', text: 'x', html: '' }
    const names: Array<[string, string]> = [['../../etc/passwd', 'passwd'], ['invoice\u202Efdp.exe', 'invoicefdp.exe'], ['C:\\temp\\a\tb.txt', 'ab.txt'], ['..', 'attachment']]
    const saved = await api.post('/mail/drafts', draftForm(draft, names.map(([name]) => [name, 'text/plain', Buffer.from('x')])))
    assert.equal(saved.status, 201, JSON.stringify(saved.body))
    const back = (await api.get(`/mail/drafts/by-message/${saved.body.messageId}`)).body
    assert.deepEqual(back.attachments.map((a: any) => a.filename), names.map(([, safe]) => safe))

    const big = Buffer.alloc(15 * 1024 * 1024 + 1, 1)
    const refused = await api.put(`/mail/drafts/${saved.body.id}`, draftForm({ ...draft, subject: 'Too big' }, [['a.bin', 'application/octet-stream', big], ['b.bin', 'application/octet-stream', big]]))
    assert.deepEqual([refused.status, refused.body.error?.code], [413, 'payload_too_large'])
    assert.equal((await api.get(`/mail/drafts/by-message/${saved.body.messageId}`)).body.subject, 'Names', 'the saved draft is as it was')
  })
})

describe('the size of a body', () => {
  test('a draft holds 4,000,000 characters of HTML and 2,000,000 of text; one more is refused', async () => {
    const { api, accountId } = await freshUser(ctx.url)
    // A pasted image arrives as a data: URL inside the HTML; the text has non-ASCII letters (two bytes each).
    const html = `<p><img src="data:image/png;base64,${'A'.repeat(4_000_000 - 50)}"></p>`.padEnd(4_000_000, ' ')
    const text = 'Ж'.repeat(2_000_000)
    const draft = { accountId, mode: 'new', to: [], cc: [], bcc: [], subject: 'Picture', text, html }
    const saved = await api.post('/mail/drafts', draft)
    assert.equal(saved.status, 201, JSON.stringify(saved.body).slice(0, 200))
    const back = (await api.get(`/mail/drafts/by-message/${saved.body.messageId}`)).body
    assert.deepEqual([back.html.length, back.text.length], [4_000_000, 2_000_000])
    assert.equal((await api.put(`/mail/drafts/${saved.body.id}`, { ...draft, html: `${html} ` })).status, 400)
    const sent = await api.post('/mail/send', { ...draft, to: [{ name: '', email: 'friend@example.org' }], draftId: saved.body.id })
    assert.equal(sent.status, 201)
  })

  test('other requests keep the small cap', async () => {
    const { api } = await freshUser(ctx.url)
    const reply = await api.patch('/me/settings', { signature: 'x'.repeat(1_100_000) })
    assert.equal(reply.status, 413)
  })
})
