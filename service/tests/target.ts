// The real service as a target of the contract suite (contract/tests/target.ts): started in this
// process over a scratch data folder, with an SMTP capture as its relay and Dovecot as the mail server
// of the mailboxes its users connect, behind a submission server that delivers mail to those mailboxes
// through Dovecot and keeps the rest. Mail is delivered to Dovecot and read back once the service has
// synchronised it; the service's state is read from its database.
import { randomBytes } from 'node:crypto'
import { rmSync } from 'node:fs'
import { join } from 'node:path'
import Sqlite from 'better-sqlite3'
import { simpleParser } from 'mailparser'
import MailComposer from 'nodemailer/lib/mail-composer'
import type { Address } from '../../contract/records.ts'
import type { ContractTarget, Delivered, Delivery, RunningTarget, SentMail } from '../../contract/tests/target.ts'
import { Api, openChannel, type Channel } from '../../contract/tests/client.ts'
import { imapSide } from '../mailboxes/imap-side.ts'
import { startService } from '../main.ts'
import { DATABASE_FILE } from '../storage/database.ts'
import { startDovecot, type Dovecot } from './support/dovecot.ts'
import { memoryLog, scratchDir } from './support/service.ts'
import { SmtpCapture, type CapturedMail } from './support/smtp-capture.ts'
import { SubmissionServer, type Submitted } from './support/submission.ts'

const DEVICE = { name: 'Contract suite', platform: 'linux' }
const WAIT_MS = 15_000
/** What synchronising one more delivered message may add to that, on a busy machine. */
const FETCH_MS_PER_MESSAGE = 25

function sentMail(mail: CapturedMail, to: string): SentMail {
  const subject = /^subject: (.*)$/im.exec(mail.raw)?.[1]?.trim() ?? ''
  const code = /confirmation code is (\d{6})/.exec(mail.text)?.[1] ?? ''
  const link = /(https?:\/\/\S+\/(?:verify|reset)\?token=[A-Za-z0-9_-]+)/.exec(mail.text)?.[1] ?? ''
  const kind = code ? 'verification' : /\/reset\?token=/.test(link) ? 'reset' : 'message'
  return { kind, to, subject, text: mail.text, code, link }
}

async function expect(reply: Promise<{ status: number; body: any }>, status: number, what: string): Promise<any> {
  const answer = await reply
  if (answer.status !== status) throw new Error(`${what} answered ${answer.status}: ${JSON.stringify(answer.body)}`)
  return answer.body
}

const mailbox = (a: Address) => (a.name ? { name: a.name, address: a.email } : a.email)

/** A message users sent, as the outbox lists it. */
async function submittedMail(mail: Submitted, to: string): Promise<SentMail> {
  const parsed = await simpleParser(mail.raw)
  return { kind: 'message', to, subject: parsed.subject ?? '', text: parsed.text ?? '', code: '', link: '' }
}

interface Owner {
  api: Api
  channel: Channel
  mailbox: string
}

export async function startRealService(): Promise<RunningTarget> {
  const dataDir = scratchDir()
  const smtp = new SmtpCapture()
  const dovecot: Dovecot = await startDovecot()
  const smtpUrl = await smtp.start()
  /** The password of each mailbox on Dovecot, by address. */
  const mailboxes = new Map<string, string>()
  const submission = new SubmissionServer((user, pass) => mailboxes.get(user) === pass, undefined, async (mail) => {
    for (const to of new Set(mail.to.map((a) => a.toLowerCase()))) if (mailboxes.has(to)) await dovecot.deliver(to, mail.raw)
  })
  const submissionPort = await submission.start()
  const service = await startService({ host: '127.0.0.1', port: 0, publicOrigin: '', allowedOrigins: [], dataDir, smtpUrl, encryptionKey: null,
    emailVerification: true, verificationCooldownSeconds: 60, log: memoryLog(), mail: imapSide })
  const url = service.url
  const owners = new Map<string, Owner>()
  const channels: Channel[] = []
  const database = new Sqlite(join(dataDir, DATABASE_FILE), { readonly: true })
  const rows = <T>(sql: string, ...args: unknown[]) => database.prepare(sql).all(...args) as T[]

  /** Resolves once `test` holds: checked now, at each frame any user's channel receives, and now and then. */
  function until<T>(what: string, test: () => T | undefined | false, limitMs = WAIT_MS): Promise<T> {
    return new Promise((resolve, reject) => {
      const check = () => {
        let value: T | undefined | false
        try {
          value = test()
        } catch (error) {
          return finish(() => reject(error))
        }
        if (value !== undefined && value !== false) finish(() => resolve(value as T))
      }
      const timer = setTimeout(() => finish(() => reject(new Error(`the real service did not get to ${what} within ${limitMs} ms`))), limitMs)
      const tick = setInterval(check, 100)
      const listeners = channels.map((c) => {
        const listener = () => check()
        c.socket.on('message', listener)
        return [c, listener] as const
      })
      function finish(done: () => void): void {
        clearTimeout(timer)
        clearInterval(tick)
        for (const [c, listener] of listeners) c.socket.off('message', listener)
        done()
      }
      check()
    })
  }

  /** Connects a new mailbox on Dovecot for a signed-in user and waits for its first synchronisation. */
  async function connect(api: Api, address: string): Promise<string> {
    // Each mailbox gets a password of its own, so the same address may be connected by several users.
    const password = `imap-${randomBytes(9).toString('base64url')}`
    await dovecot.addUser(address, password)
    mailboxes.set(address.toLowerCase(), password)
    const server = { host: dovecot.host, port: dovecot.imapPort, security: 'none', username: address }
    const channel = await openChannel(url, api.token!)
    channels.push(channel)
    const submit = { host: '127.0.0.1', port: submissionPort, security: 'none', username: address }
    const account = await expect(api.post('/mail/accounts', { email: address, password, imap: server, smtp: submit }), 201, 'connecting the mailbox')
    owners.set(account.id, { api, channel, mailbox: address })
    await until('the first synchronisation of the new mailbox', () =>
      rows<{ sync_status: string }>('SELECT sync_status FROM accounts WHERE id = ?', account.id)[0]?.sync_status === 'idle')
    return account.id as string
  }

  const settledNow = () => rows<{ n: number }>("SELECT count(*) AS n FROM accounts WHERE sync_status IN ('pending', 'syncing')")[0]!.n === 0

  return {
    url,
    async createUser(user) {
      if (user.admin) throw new Error('the real service has no operators yet')
      const api = new Api(url)
      const signedUp = await expect(api.post('/auth/signup', { email: user.email, password: user.password, displayName: user.displayName ?? '', device: DEVICE }), 201, 'sign-up')
      api.token = signedUp.token
      if (user.verified !== false) {
        const mail = await smtp.mailTo(user.email.trim().toLowerCase(), (m) => m.text.includes('confirmation code'))
        await expect(api.post('/auth/verify-code', { code: sentMail(mail, user.email).code }), 204, 'confirmation')
      }
      const accountId = user.mailbox ? await connect(api, user.mailbox) : ''
      return { userId: signedUp.user.id as string, accountId }
    },
    async connectMailbox(who, mailbox) {
      const api = new Api(url)
      api.token = (await expect(api.post('/auth/login', { email: who.email, password: who.password, device: DEVICE }), 200, 'sign-in')).token
      return connect(api, mailbox)
    },
    async deliver(d: Delivery): Promise<Delivered> {
      const owner = owners.get(d.accountId)
      if (!owner) throw new Error(`no mailbox ${d.accountId} was made by this target`)
      const [folder] = d.folderId
        ? rows<{ id: string; name: string; role: string }>('SELECT id, name, role FROM mail_folders WHERE id = ?', d.folderId)
        : rows<{ id: string; name: string; role: string }>('SELECT id, name, role FROM mail_folders WHERE account_id = ? AND role = ?', d.accountId, d.role ?? 'inbox')
      if (!folder) throw new Error(`no such folder in ${d.accountId}: ${d.folderId ?? d.role}`)
      const [earlier] = d.threadId ? rows<{ message_id: string }>("SELECT message_id FROM mail_messages WHERE thread_id = ? AND message_id != '' ORDER BY date DESC LIMIT 1", d.threadId) : []
      const base = d.date ? Date.parse(d.date) : Date.now()
      const messageIds: string[] = []
      for (let i = 0; i < (d.count ?? 1); i++) {
        const messageId = `<contract-${randomBytes(9).toString('base64url')}@pelimo.test>`
        messageIds.push(messageId)
        const raw = await new MailComposer({
          from: mailbox(d.from ?? { name: 'Sender', email: 'sender@example.test' }),
          to: (d.to ?? [{ name: '', email: owner.mailbox }]).map(mailbox),
          cc: (d.cc ?? []).map(mailbox),
          replyTo: (d.replyTo ?? []).map(mailbox),
          subject: d.subject ?? `Message ${i + 1}`,
          date: new Date(d.sameDate ? base : base - i * 60_000),
          messageId,
          inReplyTo: earlier?.message_id,
          references: earlier ? [earlier.message_id] : undefined,
          text: d.text ?? 'Hello.',
          html: d.html,
          attachments: (d.attachments ?? []).map((a) => ({
            filename: a.filename,
            contentType: a.contentType ?? 'application/octet-stream',
            content: a.base64 !== undefined ? Buffer.from(a.base64, 'base64') : a.content ?? 'x'.repeat(a.size ?? 16),
            cid: a.inline && a.contentId ? a.contentId : undefined,
            contentDisposition: a.inline ? ('inline' as const) : ('attachment' as const),
          })),
        }).compile().build()
        await dovecot.deliver(owner.mailbox, raw, folder.role === 'inbox' ? undefined : folder.name)
        const flags = [d.seen && '\\Seen', d.flagged && '\\Flagged', d.answered && '\\Answered'].filter((f): f is string => Boolean(f))
        if (flags.length) await dovecot.doveadm('flags', 'add', '-u', owner.mailbox, flags.join(' '), 'mailbox', folder.name, 'header', 'Message-ID', messageId)
      }
      await expect(owner.api.post(`/mail/accounts/${d.accountId}/sync`), 204, 'sync now')
      const held = await until('the delivered mail', () => {
        const found = messageIds.map((m) => rows<{ id: string; thread_id: string }>('SELECT id, thread_id FROM mail_messages WHERE account_id = ? AND message_id = ?', d.accountId, m)[0])
        return found.every(Boolean) ? (found as { id: string; thread_id: string }[]) : undefined
      }, WAIT_MS + messageIds.length * FETCH_MS_PER_MESSAGE)
      const last = held[held.length - 1]!
      const page = await expect(owner.api.get(`/mail/messages?folder=${folder.id}&limit=200`), 200, 'the folder page')
      const message = (page.items as Record<string, any>[]).find((m) => m.id === last.id) ?? (await expect(owner.api.get(`/mail/messages/${last.id}`), 200, 'the message'))
      return { message, ids: held.map((h) => h.id), threadIds: [...new Set(held.map((h) => h.thread_id))] }
    },
    async outbox(to) {
      const address = to.trim().toLowerCase()
      const own = smtp.mails.filter((m) => m.to.includes(address)).map((m) => sentMail(m, address))
      const sent = await Promise.all(submission.mails.filter((m) => m.to.map((a) => a.toLowerCase()).includes(address)).map((m) => submittedMail(m, address)))
      return [...own, ...sent]
    },
    async settled() {
      await until('a settled state (no mailbox synchronising)', () => settledNow())
    },
    async state(email) {
      const [user] = rows<{ id: string }>('SELECT id FROM users WHERE email = ?', email.trim().toLowerCase())
      if (!user) throw new Error(`no user ${email}`)
      return {
        accounts: rows('SELECT id, email, sync_status AS syncStatus FROM accounts WHERE user_id = ?', user.id),
        folders: rows('SELECT id, account_id AS accountId, name, role, unread_count AS unreadCount FROM mail_folders WHERE user_id = ?', user.id),
        messages: rows<Record<string, any>>(`SELECT id, account_id AS accountId, folder_id AS folderId, thread_id AS threadId, date, subject, seen, flagged, answered
          FROM mail_messages WHERE user_id = ?`, user.id).map((m) => ({ ...m, date: new Date(m.date).toISOString(), seen: m.seen === 1, flagged: m.flagged === 1, answered: m.answered === 1 })),
      }
    },
    async close() {
      for (const c of channels) c.socket.close()
      database.close()
      await service.close()
      await submission.close()
      await smtp.close()
      await dovecot.stop()
      rmSync(dataDir, { recursive: true, force: true })
    },
  }
}

export const target: ContractTarget = {
  name: 'the real service',
  abilities: new Set(),
  start: startRealService,
}
