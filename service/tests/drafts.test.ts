// Drafts in the mailbox's Drafts folder, against a real Dovecot watched by a second IMAP client: a draft
// saved again stays one message under one id, keeps its files, can be written by another mail client,
// and leaves the server when it is discarded or sent, but not when the send is refused.
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { simpleParser } from 'mailparser'
import { startDovecot, type Dovecot } from './support/dovecot.ts'
import { secondClient, type SecondClient } from './support/imapClient.ts'
import { rfc822 } from './support/mailHarness.ts'
import { confirmation, signUp, until, useService, type Api } from './support/service.ts'
import { REFUSING_DOMAIN, SubmissionServer } from './support/submission.ts'

const ctx = useService()
let dovecot: Dovecot
let submission: SubmissionServer
let imap: SecondClient
const MAILBOX = 'ruth@example.test'
const PASSWORD = 'mailbox-secret-Rd77'
let api: Api
let accountId = ''
let draftsFolder = ''

before(async () => {
  dovecot = await startDovecot()
  await dovecot.addUser(MAILBOX, PASSWORD)
  submission = new SubmissionServer({ user: MAILBOX, pass: PASSWORD })
  const port = await submission.start()
  const signed = await signUp(ctx.url)
  api = signed.api
  const { code } = confirmation((await ctx.smtp.mailTo(signed.email, (m) => m.text.includes('confirmation code'))).text)
  await api.post('/auth/verify-code', { code })
  const server = { host: '127.0.0.1', port: dovecot.imapPort, security: 'none', username: MAILBOX }
  const created = await api.post('/mail/accounts', { email: MAILBOX, password: PASSWORD, imap: server, smtp: { ...server, port } })
  assert.equal(created.status, 201, JSON.stringify(created.body))
  accountId = created.body.id
  draftsFolder = await until('the folders to sync', async () => ((await api.get('/mail/folders')).body as any[]).find?.((f) => f.role === 'drafts')?.id)
  imap = await secondClient(dovecot, MAILBOX, PASSWORD)
})
after(async () => {
  await imap?.close()
  await submission?.close()
  await dovecot?.stop()
})

function form(message: Record<string, unknown>, files: Array<{ name: string; type: string; bytes: Buffer }>): FormData {
  const data = new FormData()
  data.append('message', JSON.stringify(message))
  for (const f of files) data.append('files', new Blob([new Uint8Array(f.bytes)], { type: f.type }), f.name)
  return data
}

const draftOf = (subject: string, to = 'ann@example.test') =>
  ({ accountId, mode: 'new', to: [{ name: 'Ann', email: to }], cc: [], bcc: [{ name: '', email: 'quiet@example.test' }], subject, text: 'Plan', html: '<p>Plan</p>' })

/** The messages of Dovecot's Drafts folder as another client sees them, parsed. */
async function serverDrafts() {
  const uids = await imap.uids('Drafts')
  const out = []
  for (const uid of uids) {
    const lock = await imap.client.getMailboxLock('Drafts')
    try {
      const found = await imap.client.fetchOne(String(uid), { source: true, flags: true }, { uid: true })
      out.push({ uid, flags: found ? [...(found.flags ?? [])] : [], parsed: await simpleParser(found ? found.source! : Buffer.alloc(0)) })
    } finally {
      lock.release()
    }
  }
  return out
}

const listed = async () => ((await api.get(`/mail/messages?folder=${draftsFolder}&limit=50`)).body.items as any[])

test('a draft saved twice is one message in Drafts under one id, with its files, its Bcc and the \\Draft flag', async () => {
  const photo = Buffer.from(Array.from({ length: 5000 }, (_, i) => (i * 31) % 256))
  const files = [{ name: 'photo.png', type: 'image/png', bytes: photo }, { name: 'заметки.txt', type: 'text/plain', bytes: Buffer.from('one\ntwo\n') }]
  const first = await api.post('/mail/drafts', form(draftOf('Offsite'), files))
  assert.equal(first.status, 201, JSON.stringify(first.body))
  const second = await api.put(`/mail/drafts/${first.body.id}`, form({ ...draftOf('Offsite, venues'), text: 'Three venues' }, files))
  assert.equal(second.status, 200, JSON.stringify(second.body))
  assert.deepEqual([second.body.id, second.body.messageId], [first.body.id, first.body.messageId], 'the draft and its message keep their ids')

  const onServer = await serverDrafts()
  assert.equal(onServer.length, 1, 'the version before was deleted on the server')
  const [only] = onServer
  assert.equal(only!.parsed.subject, 'Offsite, venues')
  assert.ok(only!.flags.includes('\\Draft'))
  assert.equal((only!.parsed.bcc as any)?.text, 'quiet@example.test', 'a draft keeps its blind copies')
  assert.deepEqual(only!.parsed.attachments.map((a) => [a.filename, a.content.equals(files.find((f) => f.name === a.filename)!.bytes)]), [['photo.png', true], ['заметки.txt', true]])

  assert.deepEqual((await listed()).map((m) => [m.id, m.subject, m.hasAttachments]), [[first.body.messageId, 'Offsite, venues', true]])
  const back = (await api.get(`/mail/drafts/by-message/${first.body.messageId}`)).body
  assert.deepEqual([back.id, back.subject, back.text, back.bcc], [first.body.id, 'Offsite, venues', 'Three venues', [{ name: '', email: 'quiet@example.test' }]])
  assert.deepEqual(back.attachments.map((a: any) => [a.filename, a.contentType, a.size]), [['photo.png', 'image/png', photo.length], ['заметки.txt', 'text/plain', 8]])
  const part = await fetch(`${ctx.url}/api/v1/mail/messages/${first.body.messageId}/parts/${back.attachments[0].part}`, { headers: { Authorization: `Bearer ${api.token}` } })
  assert.ok(Buffer.from(await part.arrayBuffer()).equals(photo), 'the file comes back byte for byte')

  // Saved without the files, it holds none any more.
  await api.put(`/mail/drafts/${first.body.id}`, draftOf('Offsite, venues'))
  const bare = (await api.get(`/mail/drafts/by-message/${first.body.messageId}`)).body
  assert.equal(bare.attachments, undefined)
  assert.equal((await serverDrafts())[0]!.parsed.attachments.length, 0)
  assert.equal((await api.delete(`/mail/drafts/${first.body.id}`)).status, 204)
})

test('file names are a stranger\'s: no folders, no control or direction marks, never empty', async () => {
  const files = [
    { name: '../../etc/passwd', type: 'text/plain', bytes: Buffer.from('a') },
    { name: 'invoice\u202Efdp.exe', type: 'application/octet-stream', bytes: Buffer.from('b') },
    { name: 'C:\\Users\\x\\report\u0000.pdf', type: 'application/pdf', bytes: Buffer.from('c') },
    { name: '..', type: 'text/plain', bytes: Buffer.from('d') },
  ]
  const saved = await api.post('/mail/drafts', form(draftOf('Names'), files))
  assert.equal(saved.status, 201, JSON.stringify(saved.body))
  const back = (await api.get(`/mail/drafts/by-message/${saved.body.messageId}`)).body
  assert.deepEqual(back.attachments.map((a: any) => a.filename), ['passwd', 'invoicefdp.exe', 'report.pdf', 'attachment'])
  await api.delete(`/mail/drafts/${saved.body.id}`)
})

test('a draft written in another mail client shows up, continues here, and stays one message', async () => {
  const uid = await imap.append('Drafts', rfc822({ subject: 'From the phone', to: 'Bo <bo@example.test>', messageId: '<phone.draft@example.test>', body: 'Started on the phone' }), ['\\Draft', '\\Seen'])
  assert.ok(uid)
  await api.post(`/mail/accounts/${accountId}/sync`, {})
  const row = await until('the other client\'s draft to be listed', async () => (await listed()).find((m) => m.subject === 'From the phone'))
  const found = await api.get(`/mail/drafts/by-message/${row.id}`)
  assert.equal(found.status, 200, JSON.stringify(found.body))
  const draft = found.body
  assert.deepEqual([draft.mode, draft.accountId, draft.to, draft.subject, draft.text.trim()], ['new', accountId, [{ name: 'Bo', email: 'bo@example.test' }], 'From the phone', 'Started on the phone'])
  assert.equal((await api.get(`/mail/drafts/by-message/${row.id}`)).body.id, draft.id, 'asked again, the same draft')

  const saved = await api.put(`/mail/drafts/${draft.id}`, { ...draftOf('From the phone, finished', 'bo@example.test'), text: 'Finished here' })
  assert.equal(saved.status, 200, JSON.stringify(saved.body))
  assert.deepEqual((await serverDrafts()).map((m) => m.parsed.subject), ['From the phone, finished'], 'the phone\'s version was replaced')
  assert.equal((await api.delete(`/mail/drafts/${draft.id}`)).status, 204)
  assert.deepEqual(await imap.uids('Drafts'), [], 'discarding deletes it on the server')
  assert.deepEqual(await listed(), [])
})

test('sending removes the draft from the server; a refused recipient or login keeps it', async () => {
  const draft = { ...draftOf('Tickets'), to: [{ name: '', email: `nobody@${REFUSING_DOMAIN}` }], bcc: [] }
  const saved = await api.post('/mail/drafts', draft)
  const message = { ...draft, replyTo: '', draftId: saved.body.id }
  const refused = await api.post('/mail/send', message)
  assert.deepEqual([refused.status, refused.body.error?.code], [502, 'send_failed'])
  assert.ok(refused.body.error.message.includes(`nobody@${REFUSING_DOMAIN}`), 'in the server\'s words')
  submission.login = { user: MAILBOX, pass: 'changed elsewhere' }
  try {
    const login = await api.post('/mail/send', { ...message, to: [{ name: '', email: 'grace@example.test' }] })
    assert.deepEqual([login.status, login.body.error?.code], [502, 'send_failed'])
  } finally {
    submission.login = { user: MAILBOX, pass: PASSWORD }
  }
  assert.deepEqual((await serverDrafts()).map((m) => m.parsed.subject), ['Tickets'], 'still on the server')
  assert.equal((await api.get(`/mail/drafts/by-message/${saved.body.messageId}`)).status, 200)

  const sent = await api.post('/mail/send', { ...message, to: [{ name: '', email: 'grace@example.test' }] })
  assert.equal(sent.status, 201, JSON.stringify(sent.body))
  assert.deepEqual(await imap.uids('Drafts'), [], 'the sent draft left the server')
  assert.deepEqual(await listed(), [])
  assert.equal((await api.get(`/mail/drafts/by-message/${saved.body.messageId}`)).status, 404)
})
