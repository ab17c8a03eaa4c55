// Sending a message through the mailbox's own SMTP server: the message is built once (so the copy kept
// in Sent is byte for byte what went out), threaded to the message it answers, and recorded under one
// key per draft send so that a retry after a lost reply never delivers it twice.
import { createHash, randomBytes } from 'node:crypto'
import nodemailer from 'nodemailer'
import MailComposer from 'nodemailer/lib/mail-composer/index.js'
import { ApiError } from '../../contract/errors.ts'
import { isEmail } from '../../contract/body.ts'
import type { Address, OutgoingMessage, WireRecord } from '../../contract/records.ts'
import type { AccessTokens, Log } from '../imap/access.ts'
import type { SyncEngine } from '../imap/engine.ts'
import type { Account } from '../storage/accounts.ts'
import type { Database } from '../storage/database.ts'
import type { MailStore, MessageRow } from '../storage/mail.ts'
import type { MailUser } from './operations.ts'

/** The contract's limit on attached files together. */
export const ATTACHMENTS_MAX_BYTES = 30 * 1024 * 1024
const TIMEOUT_MS = 30_000

export interface SendingDeps {
  /** the user's mailbox with its password opened (or, signed in through OAuth, its tokens), held only in memory */
  submission(user: MailUser, accountId: string): Promise<{ account: Account; password: string; oauth?: AccessTokens }>
  mail: MailStore
  engine: SyncEngine
  database: Database
  log: Log
  /** removes a sent draft; absent while drafts are not kept */
  consumeDraft?: (user: MailUser, draftId: string) => Promise<void>
  now?: () => number
}

/** Servers that file a copy of what they relay in Sent by themselves: a second copy would double it. */
const KEEPS_SENT_COPY = /(^|\.)(gmail\.com|googlemail\.com|office365\.com|outlook\.com)$/i

const formatAddress = (a: Address): { name: string; address: string } => ({ name: a.name, address: a.email })

export class Sending {
  private readonly inFlight = new Map<string, Promise<WireRecord>>()
  private readonly now: () => number

  constructor(private readonly deps: SendingDeps) {
    this.now = deps.now ?? Date.now
  }

  async send(user: MailUser, outgoing: OutgoingMessage): Promise<WireRecord> {
    const recipients = [...outgoing.to, ...outgoing.cc, ...outgoing.bcc]
    if (!recipients.length) throw new ApiError(400, 'no_recipients', 'Add at least one recipient')
    const bad = recipients.find((r) => !isEmail(r.email))
    if (bad) throw new ApiError(400, 'invalid_recipient', bad.email)
    const size = outgoing.files.reduce((sum, f) => sum + f.data.length, 0)
    if (size > ATTACHMENTS_MAX_BYTES) throw new ApiError(413, 'payload_too_large', 'Attached files may take up to 30 MB together')
    const key = outgoing.draftId ? sendKey(outgoing) : ''
    if (!key) return this.deliver(user, outgoing, '')
    // A retry arriving while the first attempt runs waits for it and answers its outcome.
    const running = this.inFlight.get(`${user.id}:${key}`)
    if (running) return running
    const attempt = this.deliver(user, outgoing, key).finally(() => this.inFlight.delete(`${user.id}:${key}`))
    this.inFlight.set(`${user.id}:${key}`, attempt)
    return attempt
  }

  private async deliver(user: MailUser, outgoing: OutgoingMessage, key: string): Promise<WireRecord> {
    const { account, password, oauth } = await this.deps.submission(user, outgoing.accountId)
    if (key) {
      const earlier = this.deps.database.read((db) =>
        db.prepare('SELECT state, message_id AS messageId FROM mail_sends WHERE user_id = ? AND send_key = ?').get(user.id, key)) as { state: string; messageId: string } | undefined
      if (earlier?.state === 'sent') return { messageId: earlier.messageId }
      if (earlier) throw new ApiError(409, 'send_failed', 'An earlier attempt to send this message was interrupted; check Sent before sending it again')
    }
    const original = await this.original(user, outgoing.replyTo)
    const messageId = `<${randomBytes(16).toString('hex')}@${account.email.slice(account.email.lastIndexOf('@') + 1)}>`
    const references = original ? await this.references(original) : []
    const raw = await new MailComposer({
      from: { name: account.senderName || account.displayName || '', address: account.email },
      to: outgoing.to.map(formatAddress),
      cc: outgoing.cc.map(formatAddress),
      subject: outgoing.subject,
      text: outgoing.text,
      html: outgoing.html.trim() ? outgoing.html : undefined,
      messageId,
      date: new Date(this.now()),
      inReplyTo: original?.messageId || undefined,
      references: references.length ? references : undefined,
      attachments: outgoing.files.map((f) => ({ filename: f.filename, contentType: f.contentType, content: f.data })),
    }).compile().build()

    if (key) {
      this.deps.database.write((db) => db.prepare('INSERT INTO mail_sends (user_id, send_key, state, message_id, created_at) VALUES (?, ?, ?, ?, ?)')
        .run(user.id, key, 'sending', messageId, this.now()))
    }
    try {
      await this.transmit(account, oauth ?? password, recipients(outgoing), raw)
    } catch (error) {
      // Nothing was accepted: the key goes, so the same draft can be sent again once the cause is fixed.
      if (key) this.deps.database.write((db) => db.prepare('DELETE FROM mail_sends WHERE user_id = ? AND send_key = ?').run(user.id, key))
      throw error
    }
    if (key) this.deps.database.write((db) => db.prepare("UPDATE mail_sends SET state = 'sent' WHERE user_id = ? AND send_key = ?").run(user.id, key))
    this.deps.log.info('mail.sent', { userId: user.id, accountId: account.id, recipients: recipients(outgoing).length, attachments: outgoing.files.length })
    await this.afterSending(user, account, outgoing, original, raw)
    return { messageId }
  }

  private async transmit(account: Account, secret: string | AccessTokens, to: string[], raw: Buffer): Promise<void> {
    const smtp = account.smtp
    const user = smtp.username || account.email
    // XOAUTH2 with the mailbox's tokens: Nodemailer asks for one at login and for a new one, once,
    // when the server refuses it.
    const auth = typeof secret === 'string'
      ? { user, pass: secret }
      : { type: 'OAuth2' as const, user, provisionCallback: (_user: string, renew: boolean, done: (error: Error | null, token?: string) => void) => {
          void (renew ? secret.refresh() : secret.token()).then((token) => done(null, token), (error: Error) => done(error))
        } }
    const transport = nodemailer.createTransport({
      host: smtp.host,
      port: smtp.port,
      secure: smtp.security === 'tls',
      requireTLS: smtp.security === 'starttls',
      ignoreTLS: smtp.security === 'none',
      auth,
      connectionTimeout: TIMEOUT_MS,
      greetingTimeout: TIMEOUT_MS,
      socketTimeout: TIMEOUT_MS,
      logger: false,
    })
    try {
      const info = await transport.sendMail({ envelope: { from: account.email, to }, raw })
      const rejected = (info.rejected ?? []).map(String)
      if (rejected.length) this.deps.log.warn('mail.recipients_refused', { accountId: account.id, refused: rejected.length })
    } catch (error) {
      throw sendError(error, smtp.host, smtp.port)
    } finally {
      transport.close()
    }
  }

  /** The Sent copy, the answered flag and the used draft: the message went out, so each is done on its own. */
  private async afterSending(user: MailUser, account: Account, outgoing: OutgoingMessage, original: MessageRow | undefined, raw: Buffer): Promise<void> {
    const step = async (what: string, work: () => Promise<unknown>): Promise<void> => {
      try {
        await work()
      } catch (error) {
        this.deps.log.warn('mail.after_send_failed', { userId: user.id, accountId: account.id, step: what, reason: error instanceof Error ? error.message : String(error) })
      }
    }
    if (!KEEPS_SENT_COPY.test(account.smtp.host)) {
      await step('sent_copy', async () => {
        const sent = (await this.deps.mail.accountFolders(account.id)).find((f) => f.role === 'sent')
        if (sent) await this.deps.engine.mailbox(account.id).append(sent, raw, ['\\Seen'])
      })
    }
    if (original && !original.answered) {
      await step('answered', async () => {
        const folder = await this.deps.mail.folder(original.folderId)
        if (folder) await this.deps.engine.mailbox(original.accountId).setFlag(folder, [original], '\\Answered', true)
      })
    }
    const consume = this.deps.consumeDraft
    if (outgoing.draftId && consume) await step('draft', () => consume(user, outgoing.draftId))
  }

  /** The answered or forwarded message, when it is still the user's; gone, the message goes out unthreaded. */
  private async original(user: MailUser, id: string): Promise<MessageRow | undefined> {
    if (!id) return undefined
    const message = await this.deps.mail.message(id)
    return message && message.userId === user.id ? message : undefined
  }

  /** The conversation up to the original, oldest first, ending with the original itself. */
  private async references(original: MessageRow): Promise<string[]> {
    const members = original.threadId ? await this.deps.mail.threadMembers(original.threadId) : []
    const earlier = members.filter((m) => m.date <= original.date && m.messageId && m.messageId !== original.messageId)
      .sort((a, b) => a.date - b.date).map((m) => m.messageId)
    return [...new Set([...earlier.slice(-10), original.messageId].filter(Boolean))]
  }
}

const recipients = (outgoing: OutgoingMessage): string[] => [...outgoing.to, ...outgoing.cc, ...outgoing.bcc].map((r) => r.email)

/** The same draft with the same content is the same send. */
function sendKey(outgoing: OutgoingMessage): string {
  const hash = createHash('sha256')
  hash.update(JSON.stringify([outgoing.accountId, outgoing.to, outgoing.cc, outgoing.bcc, outgoing.subject, outgoing.text, outgoing.html, outgoing.replyTo]))
  for (const f of outgoing.files) hash.update(`\0${f.filename}\0${f.contentType}\0`).update(f.data)
  return `${outgoing.draftId}:${hash.digest('hex')}`
}

/** The server's own words for a refused send. */
function sendError(error: unknown, host: string, port: number): ApiError {
  const failure = error as { code?: string; response?: string; message?: string; rejected?: unknown[] }
  if (failure.code === 'EENVELOPE' && Array.isArray(failure.rejected) && failure.rejected.length) {
    return new ApiError(422, 'invalid_recipient', String(failure.rejected[0]))
  }
  if (failure.response) return new ApiError(502, 'send_failed', failure.response)
  if (failure.code === 'EAUTH') return new ApiError(502, 'send_failed', failure.message ?? 'the server refused the login')
  return new ApiError(502, 'send_failed', `could not connect to ${host}:${port} (${failure.code ?? failure.message ?? 'no answer'})`)
}
