// Sending through a mailbox's own SMTP server, against a real Dovecot: what goes out byte for byte, the
// threading of a reply, the copy in Sent, the answered original, refusals that send nothing, and a
// retried send that is delivered once.
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { simpleParser } from 'mailparser'
import { startDovecot, type Dovecot } from './support/dovecot.ts'
import { secondClient } from './support/imapClient.ts'
import { rfc822 } from './support/mailHarness.ts'
import { confirmation, signUp, until, useService, type Api } from './support/service.ts'
import { REFUSING_DOMAIN, SubmissionServer } from './support/submission.ts'

const ctx = useService()
let dovecot: Dovecot
let submission: SubmissionServer
const MAILBOX = 'joan@example.test'
const PASSWORD = 'mailbox-secret-Jc31'
const ORIGINAL_ID = '<first.question@example.test>'
let api: Api
let accountId = ''
let originalId = ''

before(async () => {
  dovecot = await startDovecot()
  await dovecot.addUser(MAILBOX, PASSWORD)
  await dovecot.deliver(MAILBOX, rfc822({ subject: 'Launch window', to: `Joan <${MAILBOX}>`, messageId: ORIGINAL_ID, inReplyTo: '<opening@example.test>' }))
  submission = new SubmissionServer({ user: MAILBOX, pass: PASSWORD })
  const port = await submission.start()
  const signed = await signUp(ctx.url)
  api = signed.api
  const { code } = confirmation((await ctx.smtp.mailTo(signed.email, (m) => m.text.includes('confirmation code'))).text)
  await api.post('/auth/verify-code', { code })
  const imap = { host: '127.0.0.1', port: dovecot.imapPort, security: 'none', username: MAILBOX }
  const created = await api.post('/mail/accounts', { email: MAILBOX, password: PASSWORD, imap, smtp: { host: '127.0.0.1', port, security: 'none', username: MAILBOX } })
  assert.equal(created.status, 201, JSON.stringify(created.body))
  accountId = created.body.id
  originalId = await until('the original to sync', async () => (await api.get('/mail/messages?role=inbox&limit=50')).body.items?.[0]?.id)
})
after(async () => {
  await submission?.close()
  await dovecot?.stop()
})

function form(message: Record<string, unknown>, files: Array<{ name: string; type: string; bytes: Buffer }>): FormData {
  const data = new FormData()
  data.append('message', JSON.stringify(message))
  for (const f of files) data.append('files', new Blob([new Uint8Array(f.bytes)], { type: f.type }), f.name)
  return data
}

test('a reply goes out threaded with its attachments, lands in Sent, marks the original answered, and a retry delivers it once', async () => {
  const binary = Buffer.from(Array.from({ length: 3000 }, (_, i) => (i * 7919) % 256))
  const files = [
    { name: 'orbit.bin', type: 'application/octet-stream', bytes: binary },
    { name: 'заметки.txt', type: 'text/plain', bytes: Buffer.from('line one\r\nline two\n') },
  ]
  const message = { accountId, to: [{ name: 'Grace', email: 'grace@example.test' }], cc: [], bcc: [{ name: '', email: 'hidden@example.test' }],
    subject: 'Re: Launch window', text: 'Go for launch.', html: '<p>Go for <b>launch</b>.</p>', replyTo: originalId, draftId: 'draft-launch' }
  const sent = await api.post('/mail/send', form(message, files))
  assert.equal(sent.status, 201, JSON.stringify(sent.body))
  assert.equal(submission.mails.length, 1)
  const [mail] = submission.mails
  assert.equal(mail!.from, MAILBOX)
  assert.deepEqual(mail!.to.sort(), ['grace@example.test', 'hidden@example.test'])
  const parsed = await simpleParser(mail!.raw)
  assert.equal(parsed.inReplyTo, ORIGINAL_ID)
  assert.deepEqual([parsed.references].flat(), [ORIGINAL_ID])
  assert.equal(parsed.messageId, sent.body.messageId)
  assert.ok(parsed.date && Math.abs(parsed.date.getTime() - Date.now()) < 60_000)
  assert.equal(parsed.headers.get('bcc'), undefined, 'Bcc never travels in the message')
  assert.equal(parsed.text?.trim(), 'Go for launch.')
  assert.deepEqual(parsed.attachments.map((a) => [a.filename, a.contentType]), files.map((f) => [f.name, f.type]))
  parsed.attachments.forEach((a, i) => assert.ok(a.content.equals(files[i]!.bytes), `${a.filename} byte for byte`))

  // A retry of the same send (its reply lost) answers the first outcome and delivers nothing more.
  const again = await api.post('/mail/send', form(message, files))
  assert.equal(again.status, 201, JSON.stringify(again.body))
  assert.equal(again.body.messageId, sent.body.messageId)
  assert.equal(submission.mails.length, 1)

  const imap = await secondClient(dovecot, MAILBOX, PASSWORD)
  try {
    const sentUids = await imap.uids('Sent')
    assert.equal(sentUids.length, 1)
    const copy = await imap.client.fetchOne(String(sentUids[0]), { source: true }, { uid: true })
    assert.ok(copy && copy.source?.equals(mail!.raw.subarray(0, copy.source.length)) && copy.source.length >= mail!.raw.length - 2, 'the Sent copy is what went out')
    const inbox = await imap.flags('INBOX')
    assert.ok([...inbox.values()][0]!.has('\\Answered'))
  } finally {
    await imap.close()
  }
  assert.equal((await api.get(`/mail/messages/${originalId}`)).body.answered, true)
})

test('a refused recipient or login sends nothing and answers in the server\'s words', async () => {
  const base = { accountId, cc: [], bcc: [], subject: 'Hello', text: 'Hi', html: '', replyTo: '', draftId: 'draft-refused' }
  const before = submission.mails.length
  const refused = await api.post('/mail/send', { ...base, to: [{ name: '', email: `nobody@${REFUSING_DOMAIN}` }] })
  assert.equal(refused.status, 502, JSON.stringify(refused.body))
  assert.equal(refused.body.error.code, 'send_failed')
  assert.equal(refused.body.error.message, `550 5.1.1 <nobody@${REFUSING_DOMAIN}>: Recipient address rejected: User unknown`)
  const none = await api.post('/mail/send', { ...base, to: [] })
  assert.equal(none.body.error.code, 'no_recipients')
  submission.login = { user: MAILBOX, pass: 'changed elsewhere' }
  try {
    const login = await api.post('/mail/send', { ...base, to: [{ name: '', email: 'grace@example.test' }] })
    assert.equal(login.status, 502, JSON.stringify(login.body))
    assert.equal(login.body.error.code, 'send_failed')
    assert.match(login.body.error.message, /Authentication credentials invalid/)
  } finally {
    submission.login = { user: MAILBOX, pass: PASSWORD }
  }
  assert.equal(submission.mails.length, before)

  // The same draft goes out once the cause is gone: a refusal leaves no record that blocks it.
  const fixed = await api.post('/mail/send', { ...base, to: [{ name: '', email: 'grace@example.test' }] })
  assert.equal(fixed.status, 201, JSON.stringify(fixed.body))
  assert.equal(submission.mails.length, before + 1)
})
