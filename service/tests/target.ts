// The real service as a target of the contract suite (contract/tests/target.ts): Dovecot on loopback as
// the mail server, the service in this process over a scratch data folder, its own mail through an SMTP
// capture. Users and mailboxes are made through the public API; mail is appended to Dovecot and waited
// for in the service's database, woken by the user's realtime channel.
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import Sqlite from 'better-sqlite3'
import { ImapFlow } from 'imapflow'
import MailComposer from 'nodemailer/lib/mail-composer/index.js'
import { Api, openChannel, type Channel } from '../../contract/tests/client.ts'
import type { ContractTarget, Delivered, Delivery, NewUser, RunningTarget, SentMail } from '../../contract/tests/target.ts'
import { imapSide } from '../mailboxes/imap-side.ts'
import { startService } from '../main.ts'
import { DATABASE_FILE } from '../storage/database.ts'
import { startDovecot } from './support/dovecot.ts'
import { memoryLog } from './support/service.ts'
import { SmtpCapture } from './support/smtp-capture.ts'

const DEVICE = { name: 'Contract suite', platform: 'linux' }
const MAILBOX_PASSWORD = 'mailbox-secret-Zr4'
/** How long the service may take to pick up a mailbox or a delivery before the target gives up. */
const WAIT_MS = 60_000
const FOLDER_OF_ROLE: Record<string, string> = { inbox: 'INBOX', sent: 'Sent', drafts: 'Drafts', archive: 'Archive', junk: 'Junk', trash: 'Trash' }

interface Owner {
  api: Api
  channel: Channel
  mailbox: string
}

/** Resolves once `ready` answers true, rechecking whenever the channel brings a frame (or every `tickMs`). */
async function until(ready: () => boolean | Promise<boolean>, channel: Channel | null, what: string, limitMs = WAIT_MS, tickMs = 250): Promise<void> {
  const deadline = Date.now() + limitMs
  for (let round = 0; round < 100_000; round++) {
    if (await ready()) return
    const left = deadline - Date.now()
    if (left <= 0) break
    const seen = channel?.frames.length ?? 0
    await (channel ? channel.next(() => true, Math.min(left, tickMs), seen).catch(() => undefined) : new Promise((r) => setTimeout(r, Math.min(left, tickMs))))
  }
  throw new Error(`the service did not get there within ${limitMs} ms: ${what}`)
}

function headerOf(raw: string, name: string): string {
  const head = raw.slice(0, raw.indexOf('\r\n\r\n'))
  return new RegExp(`^${name}:\\s*(.*)$`, 'im').exec(head)?.[1]?.trim() ?? ''
}

function compose(mail: ConstructorParameters<typeof MailComposer>[0]): Promise<Buffer> {
  return new Promise((resolve, reject) => new MailComposer(mail).compile().build((error, message) => (error ? reject(error) : resolve(message))))
}

export async function startRealService(): Promise<RunningTarget> {
  const dataDir = mkdtempSync(join(tmpdir(), 'pelimo-contract-'))
  const smtp = new SmtpCapture()
  const smtpUrl = await smtp.start()
  const dovecot = await startDovecot()
  const service = await startService({
    host: '127.0.0.1', port: 0, publicOrigin: '', allowedOrigins: [], dataDir, smtpUrl, encryptionKey: null,
    emailVerification: true, verificationCooldownSeconds: 60, log: memoryLog(), mail: imapSide,
  })
  const url = service.url
  const db = new Sqlite(join(dataDir, DATABASE_FILE), { readonly: true, fileMustExist: true })
  const owners = new Map<string, Owner>()
  const channels: Channel[] = []
  let sequence = 0

  const sentTo = (to: string): SentMail[] =>
    smtp.mails
      .filter((m) => m.to.includes(to))
      .map((m) => {
        const link = /(https?:\/\/\S+\/(?:verify|reset)\?token=[A-Za-z0-9_-]+)/.exec(m.text)?.[1] ?? ''
        const code = /confirmation code is (\d{6})/.exec(m.text)?.[1] ?? ''
        const kind: SentMail['kind'] = code || link.includes('/verify?') ? 'verification' : link.includes('/reset?') ? 'reset' : 'message'
        return { kind, to, subject: headerOf(m.raw, 'Subject'), text: m.text, code, link }
      })

  async function createUser(user: NewUser): Promise<{ userId: string; accountId: string }> {
    if (user.admin) throw new Error('the real service has no way to make an operator yet')
    const api = new Api(url)
    const signup = await api.post('/auth/signup', { email: user.email, password: user.password, displayName: user.displayName ?? '', device: DEVICE })
    if (signup.status !== 201) throw new Error(`sign-up answered ${signup.status}: ${JSON.stringify(signup.body)}`)
    api.token = signup.body.token
    const userId = signup.body.user.id as string
    if (user.verified !== false) {
      const mail = await smtp.mailTo(user.email.trim().toLowerCase(), (m) => m.text.includes('confirmation code'))
      const code = /confirmation code is (\d{6})/.exec(mail.text)?.[1]
      const verified = await api.post('/auth/verify-code', { code })
      if (verified.status !== 204) throw new Error(`confirmation answered ${verified.status}: ${JSON.stringify(verified.body)}`)
    }
    if (!user.mailbox) return { userId, accountId: '' }
    await dovecot.addUser(user.mailbox, MAILBOX_PASSWORD)
    const channel = await openChannel(url, api.token!)
    channels.push(channel)
    const server = { host: dovecot.host, port: dovecot.imapPort, security: 'none', username: user.mailbox }
    const created = await api.post('/mail/accounts', { email: user.mailbox, password: MAILBOX_PASSWORD, imap: server, smtp: { ...server, port: 25 } })
    if (created.status !== 201) throw new Error(`adding the mailbox answered ${created.status}: ${JSON.stringify(created.body)}`)
    const accountId = created.body.id as string
    owners.set(accountId, { api, channel, mailbox: user.mailbox })
    await until(() => {
      const row = db.prepare('SELECT sync_status AS status, sync_error AS error FROM accounts WHERE id = ?').get(accountId) as { status: string; error: string } | undefined
      if (row?.status === 'error') throw new Error(`the mailbox's first synchronisation failed: ${row.error}`)
      return row?.status === 'idle'
    }, channel, `the first synchronisation of ${user.mailbox}`)
    return { userId, accountId }
  }

  async function deliver(d: Delivery): Promise<Delivered> {
    const owner = owners.get(d.accountId)
    if (!owner) throw new Error(`no mailbox ${d.accountId} was made through this target`)
    let folder = FOLDER_OF_ROLE[d.role ?? 'inbox']!
    if (d.folderId) {
      const row = db.prepare('SELECT name FROM mail_folders WHERE id = ? AND account_id = ?').get(d.folderId, d.accountId) as { name: string } | undefined
      if (!row) throw new Error(`no folder ${d.folderId} in mailbox ${d.accountId}`)
      folder = row.name
    }
    let references = ''
    if (d.threadId) {
      const rows = db.prepare("SELECT message_id FROM mail_messages WHERE thread_id = ? AND message_id <> '' ORDER BY date").pluck().all(d.threadId) as string[]
      if (!rows.length) throw new Error(`no message of thread ${d.threadId} has a Message-ID to answer`)
      references = rows.map((id) => (id.startsWith('<') ? id : `<${id}>`)).join(' ')
    }
    const count = d.count ?? 1
    const newest = d.date ? Date.parse(d.date) : Math.floor(Date.now() / 1000) * 1000
    const messageIds: string[] = []
    const client = new ImapFlow({ host: dovecot.host, port: dovecot.imapPort, secure: false, auth: { user: owner.mailbox, pass: MAILBOX_PASSWORD }, logger: false })
    await client.connect()
    try {
      for (let i = 0; i < count; i++) {
        const date = new Date(d.sameDate ? newest : newest - i * 60_000)
        const messageId = `<contract.${process.pid}.${++sequence}.${Date.now()}@pelimo.test>`
        messageIds.push(messageId)
        const raw = await compose({
          from: d.from ? { name: d.from.name, address: d.from.email } : { name: 'Sender', address: 'sender@example.org' },
          to: (d.to ?? [{ name: '', email: owner.mailbox }]).map((a) => ({ name: a.name, address: a.email })),
          ...(d.cc?.length ? { cc: d.cc.map((a) => ({ name: a.name, address: a.email })) } : {}),
          ...(d.replyTo?.length ? { replyTo: d.replyTo.map((a) => ({ name: a.name, address: a.email })) } : {}),
          subject: count > 1 && !d.subject ? `Message ${i + 1}` : (d.subject ?? 'Hello'),
          ...(d.html ? { html: d.html } : {}),
          text: d.text ?? (d.html ? undefined : `Message ${i + 1} of ${count}.`),
          date,
          messageId,
          ...(references ? { inReplyTo: references.split(' ').at(-1), references } : {}),
          attachments: (d.attachments ?? []).map((a) => ({
            filename: a.filename,
            contentType: a.contentType ?? 'application/octet-stream',
            content: a.base64 !== undefined ? Buffer.from(a.base64, 'base64') : Buffer.from(a.content ?? 'x'.repeat(a.size ?? 16)),
            ...(a.inline ? { contentDisposition: 'inline' as const, cid: a.contentId } : {}),
          })),
        })
        const flags = [...(d.seen ? ['\\Seen'] : []), ...(d.flagged ? ['\\Flagged'] : []), ...(d.answered ? ['\\Answered'] : [])]
        await client.append(folder, raw, flags, date)
      }
    } finally {
      await client.logout().catch(() => client.close())
    }
    // Ask for a synchronisation, as the client's Sync now would: the service does not pick appended mail up
    // on its own soon enough (not even in the inbox, which it watches).
    await owner.api.post(`/mail/accounts/${d.accountId}/sync`)
    const bare = messageIds.map((id) => id.slice(1, -1))
    const held = db.prepare('SELECT id, thread_id AS threadId, message_id AS messageId FROM mail_messages WHERE account_id = ? AND message_id IN (SELECT value FROM json_each(?))')
    let found: { id: string; threadId: string; messageId: string }[] = []
    await until(() => {
      found = held.all(d.accountId, JSON.stringify([...messageIds, ...bare])) as typeof found
      return found.length >= count
    }, owner.channel, `${count} delivered message(s) in ${folder} of ${owner.mailbox}`)
    const order = new Map([...messageIds, ...bare].map((id, i) => [id, i % count]))
    found.sort((a, b) => order.get(a.messageId)! - order.get(b.messageId)!)
    const last = found.at(-1)!
    const folderId = (db.prepare('SELECT folder_id FROM mail_messages WHERE id = ?').pluck().get(last.id)) as string
    const page = await owner.api.get(`/mail/messages?folder=${folderId}&limit=200`)
    let message = (page.body.items as any[]).find((r) => r.id === last.id)
    if (!message) {
      const full = await owner.api.get(`/mail/messages/${last.id}`)
      const { to: _to, cc: _cc, replyTo: _replyTo, attachments: _attachments, body: _body, ...summary } = full.body
      message = summary
    }
    return { message, ids: found.map((m) => m.id), threadIds: [...new Set(found.map((m) => m.threadId))] }
  }

  return {
    url,
    createUser,
    deliver,
    outbox: async (to) => sentTo(to.trim().toLowerCase()),
    async settled() {
      await until(() => (db.prepare("SELECT count(*) FROM accounts WHERE sync_status IN ('syncing', 'pending')").pluck().get() as number) === 0, null, 'no mailbox synchronising', WAIT_MS, 50)
    },
    async state(email) {
      const user = db.prepare('SELECT id FROM users WHERE email = ?').get(email.trim().toLowerCase()) as { id: string } | undefined
      if (!user) throw new Error(`no user ${email}`)
      const accounts = db.prepare('SELECT id, email, sync_status AS syncStatus, sync_error AS syncError, paused_reason AS pausedReason FROM accounts WHERE user_id = ?').all(user.id)
      const folders = db.prepare('SELECT id, account_id AS accountId, name, role, unread_count AS unreadCount FROM mail_folders WHERE user_id = ?').all(user.id)
      const messages = (db.prepare('SELECT id, account_id AS accountId, folder_id AS folderId, thread_id AS threadId, date, subject, seen, flagged, answered FROM mail_messages WHERE user_id = ?').all(user.id) as any[])
        .map((m) => ({ ...m, date: new Date(m.date).toISOString(), seen: !!m.seen, flagged: !!m.flagged, answered: !!m.answered }))
      return { accounts, folders, messages }
    },
    async close() {
      for (const channel of channels) channel.close()
      await service.close()
      db.close()
      await dovecot.stop()
      await smtp.close()
      rmSync(dataDir, { recursive: true, force: true })
    },
  }
}

export const target: ContractTarget = {
  name: 'the real service',
  abilities: new Set(),
  start: startRealService,
}
