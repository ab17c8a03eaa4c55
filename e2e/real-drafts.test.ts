// A reply with a file, written against the real service over Dovecot: closed, it is a draft in the
// mailbox's Drafts folder with its file; continued, the file is still attached; sent, it leaves Drafts
// and reaches the recipient's own mailbox threaded under the message it answers, file and all.
import assert from 'node:assert/strict'
import { after, before, describe } from 'node:test'
import { ImapFlow } from 'imapflow'
import { simpleParser, type ParsedMail } from 'mailparser'
import type { Browser } from 'playwright-core'
import { serveBuiltUi, type UiServer } from '../service/dev/ui-server.ts'
import { SubmissionServer } from '../service/tests/support/submission.ts'
import { browserTest, launchBrowser } from './support/browser.ts'
import { LEASE, MAILBOX, startRealService, type RealService } from './support/realService.ts'
import { seedStorage } from './support/storage.ts'

const RECIPIENT = { email: 'morgan@harbour.test', password: 'quay side 7' }
const PLAN = { name: 'berth 14 plan.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4\nberth 14, moorings and the new gangway\n%%EOF\n') }

async function api(real: RealService, method: string, path: string, body: unknown, token = ''): Promise<any> {
  const reply = await fetch(`${real.service.url}/api/v1${path}`, {
    method,
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: JSON.stringify(body),
  })
  const answer = await reply.json()
  if (!reply.ok) throw new Error(`${method} ${path} answered ${reply.status}: ${JSON.stringify(answer)}`)
  return answer
}

/** The messages of one folder of a Dovecot mailbox, as another mail client reads them. */
async function messagesOn(real: RealService, login: { email: string; password: string }, folder: string): Promise<ParsedMail[]> {
  const client = new ImapFlow({ host: real.server.host, port: real.server.imapPort, secure: false, auth: { user: login.email, pass: login.password }, logger: false })
  client.on('error', () => {})
  await client.connect()
  const found: ParsedMail[] = []
  try {
    const lock = await client.getMailboxLock(folder)
    try {
      const uids = (await client.search({ all: true }, { uid: true })) || []
      for (const uid of uids) {
        const message = await client.fetchOne(String(uid), { source: true }, { uid: true })
        if (message && message.source) found.push(await simpleParser(message.source))
      }
    } finally {
      lock.release()
    }
  } finally {
    await client.logout().catch(() => client.close())
  }
  return found
}

describe('drafts and sending on the real service', () => {
  let real: RealService
  let ui: UiServer
  let browser: Browser
  let submission: SubmissionServer
  let token = ''
  before(async () => {
    real = await startRealService()
    await real.server.addUser(RECIPIENT.email, RECIPIENT.password)
    submission = new SubmissionServer({ user: MAILBOX.email, pass: MAILBOX.password })
    const smtpPort = await submission.start()
    const device = { name: 'Browser test', platform: 'web' }
    token = (await api(real, 'POST', '/auth/signup', { email: 'robin@pelimo.test', password: 'a long harbour password', displayName: 'Robin Hale', device })).token
    const imap = { host: '127.0.0.1', port: real.server.imapPort, security: 'none', username: MAILBOX.email }
    await api(real, 'POST', '/mail/accounts', { email: MAILBOX.email, password: MAILBOX.password, imap, smtp: { ...imap, port: smtpPort } }, token)
    // One message at a time: "Continue draft" is offered on a single open message, and a reply draft
    // would otherwise open inside the conversation it answers.
    await api(real, 'PATCH', '/me/settings', { threads: false }, token)
    ui = await serveBuiltUi(0)
    browser = await launchBrowser()
  })
  after(async () => {
    await browser?.close()
    await ui?.close()
    await submission?.close()
    await real?.stop()
  })

  browserTest(() => browser, 'a reply with a file closed, continued with the file still there, sent: threaded in the recipient\'s mailbox', async (page) => {
    // What the page asked and was told, for a failing test's message.
    const seen: string[] = []
    page.on('request', (r) => seen.push(`${r.method()} ${r.url()}`))
    page.on('websocket', (ws) => ws.on('framereceived', (f) => seen.push(`ws ${String(f.payload).slice(0, 150)}`)))
    try {
      await seedStorage(page, ui.url, { 'pelimo.token': token })
      await page.goto(`${ui.url}/mail`)
      const lease = page.locator('[role="option"]').filter({ hasText: LEASE.subject })
      await lease.waitFor({ timeout: 60_000 })
      await lease.click()
      await page.getByText(LEASE.body).waitFor()
      await page.getByTestId('message-view').getByRole('button', { name: 'Reply', exact: true }).click()

      const composer = page.getByTestId('compose-dialog')
      await composer.getByRole('heading', { name: 'Reply' }).waitFor()
      // The reply opens with the caret at the start of its body, above the quote.
      await page.waitForFunction(() => document.activeElement?.getAttribute('data-testid') === 'compose-body')
      await page.keyboard.type('The plan for the berth is attached.')
      await composer.getByTestId('compose-files').setInputFiles(PLAN)
      await composer.getByTestId('compose-attachment').getByText(PLAN.name).waitFor()
      // Closing saves the draft with its file, and asks nothing.
      const saved = page.waitForResponse((reply) => /\/api\/v1\/mail\/drafts/.test(reply.url()) && reply.request().method() !== 'GET')
      await composer.getByRole('button', { name: 'Close' }).click()
      assert.ok((await saved).status() < 300)
      await composer.waitFor({ state: 'detached' })

      const onServer = await messagesOn(real, MAILBOX, 'Drafts')
      assert.deepEqual(onServer.map((m) => [m.subject, m.inReplyTo, m.attachments.map((a) => a.filename)]), [[`Re: ${LEASE.subject}`, LEASE.messageId, [PLAN.name]]])

      await page.locator('.folder-row').filter({ hasText: 'Drafts' }).locator('.folder-main').click()
      const draftRow = page.locator('[role="option"]').filter({ hasText: `Re: ${LEASE.subject}` })
      await draftRow.click()
      await page.getByTestId('continue-draft').click()
      await composer.getByRole('heading', { name: 'Reply' }).waitFor()
      await composer.getByTestId('compose-attachment').getByText(PLAN.name).waitFor()
      await page.getByTestId('compose-body').getByText('The plan for the berth is attached.').waitFor()

      const sent = page.waitForResponse((reply) => reply.url().endsWith('/api/v1/mail/send'))
      await composer.getByRole('button', { name: 'Send' }).first().click()
      assert.equal((await sent).status(), 201)
      await composer.waitFor({ state: 'detached' })
      await page.getByText('Message sent').waitFor()

      // What the submission server accepted goes on to the recipient's own mailbox on Dovecot.
      assert.equal(submission.mails.length, 1)
      const [out] = submission.mails
      assert.deepEqual(out!.to, [RECIPIENT.email])
      await real.server.deliver(RECIPIENT.email, out!.raw)
      const [arrived] = await messagesOn(real, RECIPIENT, 'INBOX')
      assert.ok(arrived, 'the recipient has the message')
      assert.equal(arrived.subject, `Re: ${LEASE.subject}`)
      assert.equal(arrived.inReplyTo, LEASE.messageId)
      assert.deepEqual([arrived.references].flat(), [LEASE.messageId])
      assert.match(arrived.text ?? '', /The plan for the berth is attached\./)
      assert.deepEqual(arrived.attachments.map((a) => [a.filename, a.contentType, a.content.equals(PLAN.buffer)]), [[PLAN.name, PLAN.mimeType, true]])

      assert.deepEqual(await messagesOn(real, MAILBOX, 'Drafts'), [], 'the draft left Drafts once sent')
      await draftRow.waitFor({ state: 'detached' })
    } catch (error) {
      throw new Error(`${(error as Error).message}\n${seen.slice(-40).join('\n')}\nservice log:\n${real.logLines.slice(-40).join('\n')}`, { cause: error })
    }
  })
})
