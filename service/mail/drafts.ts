// Drafts kept where every mail client looks for them: each save APPENDs the whole draft, with its
// files, to the mailbox's Drafts folder and deletes the version before it, so another client sees one
// message that changes. The draft's id stays the same across saves; its row here keeps the fields
// exactly as the client saved them and how the draft was started.
import { randomBytes } from 'node:crypto'
import MailComposer from 'nodemailer/lib/mail-composer/index.js'
import { ApiError, notFound } from '../../contract/errors.ts'
import type { Address, DraftFields, WireRecord } from '../../contract/records.ts'
import type { SyncEngine } from '../imap/engine.ts'
import type { Account } from '../storage/accounts.ts'
import type { Database } from '../storage/database.ts'
import { newId, type FolderRow, type MailStore, type MessageRow } from '../storage/mail.ts'
import type { MailUser } from './operations.ts'
import { attachmentRecords } from './records.ts'
import { answeredMessage, conversationReferences } from './send.ts'

export interface DraftsDeps {
  /** the user's own mailbox (another's is refused as not found), as sending has it */
  submission(user: MailUser, accountId: string): Promise<{ account: Account }>
  mail: MailStore
  engine: SyncEngine
  database: Database
  now?: () => number
}

/** What is kept of the saved fields: everything but the files, which live in the message. */
type KeptFields = Omit<DraftFields, 'accountId' | 'mode' | 'replyTo' | 'files'>

interface DraftRow {
  id: string
  userId: string
  accountId: string
  messageId: string
  mode: DraftFields['mode']
  replyTo: string
  fieldsJson: string
}

const DRAFT_FLAGS = ['\\Draft', '\\Seen']

const mailbox = (a: Address) => ({ name: a.name, address: a.email })

export class Drafts {
  private readonly now: () => number

  constructor(private readonly deps: DraftsDeps) {
    this.now = deps.now ?? Date.now
  }

  async create(user: MailUser, fields: DraftFields): Promise<WireRecord> {
    const id = newId('d')
    const message = await this.write(user, id, fields, undefined)
    this.deps.database.write((db) =>
      db.prepare('INSERT INTO mail_drafts (id, user_id, account_id, message_id, mode, reply_to, fields_json, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)')
        .run(id, user.id, fields.accountId, message.id, fields.mode, fields.replyTo, keptFields(fields), this.now()))
    return { id, messageId: message.id }
  }

  /** Saves a new version. A draft whose message is gone (sent, discarded, deleted elsewhere) comes back under its id. */
  async update(user: MailUser, id: string, fields: DraftFields): Promise<WireRecord> {
    const draft = this.owned(user, id)
    const message = await this.write(user, id, fields, await this.currentMessage(draft))
    this.deps.database.write((db) =>
      db.prepare('UPDATE mail_drafts SET account_id = ?, message_id = ?, mode = ?, reply_to = ?, fields_json = ?, updated_at = ? WHERE id = ?')
        .run(fields.accountId, message.id, fields.mode, fields.replyTo, keptFields(fields), this.now(), id))
    return { id, messageId: message.id }
  }

  /** The draft a message of a Drafts folder holds; one written by another mail client becomes a draft here. */
  async byMessage(user: MailUser, messageId: string): Promise<WireRecord> {
    const message = await this.deps.mail.message(messageId)
    if (!message || message.userId !== user.id) throw notFound('Message')
    const row = this.deps.database.read((db) => db.prepare(`${SELECT} WHERE message_id = ? AND user_id = ?`).get(messageId, user.id)) as DraftRow | undefined
    if (row) return this.record(row, message)
    const folder = await this.deps.mail.folder(message.folderId)
    if (folder?.role !== 'drafts') throw notFound('Draft')
    const body = await this.body(message)
    const fields: KeptFields = { to: message.to, cc: message.cc, bcc: [], subject: message.subject, text: body?.text ?? '', html: body?.html ?? '' }
    const id = newId('d')
    this.deps.database.write((db) =>
      db.prepare('INSERT INTO mail_drafts (id, user_id, account_id, message_id, mode, reply_to, fields_json, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)')
        .run(id, user.id, message.accountId, message.id, 'new', '', JSON.stringify(fields), this.now()))
    return this.record(this.owned(user, id), message)
  }

  /** Deletes the draft's message on the server; a draft already gone is done. */
  async delete(user: MailUser, id: string): Promise<void> {
    const draft = this.owned(user, id)
    const message = await this.currentMessage(draft)
    if (message) {
      const folder = await this.deps.mail.folder(message.folderId)
      if (folder) await this.deps.engine.mailbox(message.accountId).destroy(folder, [message])
    }
    this.deps.database.write((db) => db.prepare("UPDATE mail_drafts SET message_id = '', updated_at = ? WHERE id = ?").run(this.now(), id))
  }

  /** After sending: the draft goes, when it is still there. */
  async consume(user: MailUser, id: string): Promise<void> {
    const row = this.deps.database.read((db) => db.prepare(`${SELECT} WHERE id = ?`).get(id)) as DraftRow | undefined
    if (row?.userId === user.id) await this.delete(user, id)
  }

  private owned(user: MailUser, id: string): DraftRow {
    const row = this.deps.database.read((db) => db.prepare(`${SELECT} WHERE id = ?`).get(id)) as DraftRow | undefined
    if (!row || row.userId !== user.id) throw notFound('Draft')
    return row
  }

  private async currentMessage(draft: DraftRow): Promise<MessageRow | undefined> {
    if (!draft.messageId) return undefined
    const message = await this.deps.mail.message(draft.messageId)
    return message?.userId === draft.userId ? message : undefined
  }

  /** APPENDs this version to the Drafts folder of the draft's mailbox, replacing the one before. */
  private async write(user: MailUser, id: string, fields: DraftFields, previous: MessageRow | undefined): Promise<MessageRow> {
    const { account } = await this.deps.submission(user, fields.accountId)
    const folder = (await this.deps.mail.accountFolders(account.id)).find((f) => f.role === 'drafts')
    if (!folder) throw new ApiError(409, 'no_folder', 'This mailbox has no drafts folder')
    const raw = await this.compose(user, account, id, fields)
    const replacing = previous?.folderId === folder.id ? previous : undefined
    const saved = await this.deps.engine.mailbox(account.id).appendHeld(folder, raw, DRAFT_FLAGS, replacing)
    // Moved to another mailbox: the version left in the old one's Drafts goes.
    if (previous && !replacing) await this.dropFromDrafts(previous)
    return saved
  }

  private async dropFromDrafts(message: MessageRow): Promise<void> {
    const folder: FolderRow | undefined = await this.deps.mail.folder(message.folderId)
    if (folder?.role === 'drafts') await this.deps.engine.mailbox(message.accountId).destroy(folder, [message])
  }

  private async compose(user: MailUser, account: Account, id: string, fields: DraftFields): Promise<Buffer> {
    const original = fields.replyTo ? await answeredMessage(this.deps.mail, user, fields.replyTo) : undefined
    const references = original ? await conversationReferences(this.deps.mail, original) : []
    const node = new MailComposer({
      from: { name: account.senderName || account.displayName || '', address: account.email },
      to: fields.to.map(mailbox),
      cc: fields.cc.map(mailbox),
      bcc: fields.bcc.map(mailbox),
      subject: fields.subject,
      text: fields.text,
      html: fields.html.trim() ? fields.html : undefined,
      // A new Message-ID for each version, as other clients do: two versions are two messages.
      messageId: `<${id}.${randomBytes(8).toString('hex')}@${account.email.slice(account.email.lastIndexOf('@') + 1)}>`,
      date: new Date(this.now()),
      inReplyTo: original?.messageId || undefined,
      references: references.length ? references : undefined,
      attachments: fields.files.map((f) => ({ filename: f.filename, contentType: f.contentType, content: f.data })),
    }).compile()
    // A draft keeps its blind copies; they are dropped only when it is sent.
    node.keepBcc = true
    return node.build()
  }

  private async body(message: MessageRow) {
    if (!(await this.deps.mail.body(message.id))) await this.deps.engine.mailbox(message.accountId).fetchBody(message)
    return this.deps.mail.body(message.id)
  }

  private async record(row: DraftRow, message: MessageRow): Promise<WireRecord> {
    const fields = JSON.parse(row.fieldsJson) as KeptFields
    const record: WireRecord = {
      id: row.id,
      accountId: row.accountId,
      mode: row.mode,
      to: fields.to,
      cc: fields.cc,
      bcc: fields.bcc,
      subject: fields.subject,
      text: fields.text,
      html: fields.html,
    }
    if (row.replyTo) record.replyTo = row.replyTo
    // Present only when the draft has files, so a draft without any reads as it always did.
    if (message.hasAttachments) {
      const attachments = attachmentRecords(await this.body(message)).filter((a) => !a.inline)
      if (attachments.length) record.attachments = attachments
    }
    return record
  }
}

const SELECT = 'SELECT id, user_id AS userId, account_id AS accountId, message_id AS messageId, mode, reply_to AS replyTo, fields_json AS fieldsJson FROM mail_drafts'

function keptFields(fields: DraftFields): string {
  const kept: KeptFields = { to: fields.to, cc: fields.cc, bcc: fields.bcc, subject: fields.subject, text: fields.text, html: fields.html }
  return JSON.stringify(kept)
}
