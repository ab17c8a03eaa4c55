// Drafts, sending and push subscriptions.
import type { OutgoingMessage } from '../../contract/records.ts'
import { ApiError, notFound } from '../../contract/errors.ts'
import { isEmail } from '../../contract/body.ts'
import { insertSorted } from '../ordering.ts'
import type { Account, Draft, MessageBody, PushSubscription, StoredMessage, User } from '../records.ts'
import { normalizeEmail, domainOf, type NewMessage } from './types.ts'
import { snippetOf } from '../../contract/text.ts'
import { messageSize } from './text.ts'
import { MessageViews } from './views.ts'

export abstract class DraftsState extends MessageViews {
  // ---- drafts and sending -------------------------------------------------------------------------

  protected draftMessage(account: Account, user: User, draft: Draft, existing?: StoredMessage): StoredMessage {
    const body: MessageBody = { text: draft.text, html: draft.html }
    const replied = draft.replyTo ? this.messages.get(draft.replyTo) : undefined
    const message = existing ?? this.composeMessage(account, { from: { name: '', email: account.email }, subject: '', text: '' })
    Object.assign(message, {
      from: { name: account.senderName || user.displayName, email: account.email },
      to: draft.to,
      cc: draft.cc,
      bcc: draft.bcc,
      subject: draft.subject,
      body,
      snippet: snippetOf(body),
      date: this.now(),
      seen: true,
      draftId: draft.id,
      // A draft keeps its files: each save carries them all, so the stored copy takes what was sent.
      attachments: draft.files.map((f, index) => ({ part: String(index + 1), filename: f.filename, contentType: f.contentType, inline: false, contentId: '', data: f.data })),
      size: messageSize(body, draft.files),
    })
    if (!existing && replied && replied.accountId === account.id) message.threadId = replied.threadId
    return message
  }

  createDraft(user: User, fields: Omit<Draft, 'id' | 'userId' | 'messageId'>): Record<string, unknown> {
    const account = this.ownedAccount(user, fields.accountId)
    const folder = this.roleFolder(account.id, 'drafts')
    if (!folder) throw new ApiError(409, 'no_folder', 'This mailbox has no drafts folder')
    const draft: Draft = { ...fields, id: this.newId('d'), userId: user.id, messageId: '' }
    const message = this.draftMessage(account, user, draft)
    draft.messageId = message.id
    this.drafts.set(draft.id, draft)
    this.deliver(folder, message, false)
    return { id: draft.id, messageId: message.id }
  }

  ownedDraft(user: User, id: string): Draft {
    const draft = this.drafts.get(id)
    if (!draft || draft.userId !== user.id) throw notFound('Draft')
    return draft
  }

  /** The user's draft, or undefined when it existed and is gone (already used or its message deleted). */
  protected liveDraft(user: User, id: string): Draft | undefined {
    if (!this.drafts.has(id) && this.vanishedDrafts.get(id) === user.id) return undefined
    return this.ownedDraft(user, id)
  }

  updateDraft(user: User, id: string, fields: Omit<Draft, 'id' | 'userId' | 'messageId'>): Record<string, unknown> {
    const account = this.ownedAccount(user, fields.accountId)
    // Saving a draft whose message was deleted elsewhere brings it back rather than losing the text.
    const draft = this.liveDraft(user, id) ?? { ...fields, id, userId: user.id, messageId: '' }
    this.vanishedDrafts.delete(id)
    const old = this.messages.get(draft.messageId)
    Object.assign(draft, fields)
    if (old && old.accountId === account.id) {
      // The stored copy is replaced by the new text; its place in the list follows the new date.
      const folder = this.unplace(old)!
      this.draftMessage(account, user, draft, old)
      insertSorted(folder.messages, old)
      this.emit(user.id, 'message.updated', { message: this.summary(old) })
    } else {
      if (old) {
        this.forget(old)
        this.emit(user.id, 'messages.deleted', { ids: [old.id] })
      }
      const folder = this.roleFolder(account.id, 'drafts')
      if (!folder) throw new ApiError(409, 'no_folder', 'This mailbox has no drafts folder')
      const message = this.draftMessage(account, user, draft)
      draft.messageId = message.id
      this.drafts.set(draft.id, draft)
      this.deliver(folder, message, false)
    }
    return { id: draft.id, messageId: draft.messageId }
  }

  draftRecord(draft: Draft): Record<string, unknown> {
    const message = this.messages.get(draft.messageId)
    const record: Record<string, unknown> = {
      id: draft.id,
      accountId: draft.accountId,
      mode: draft.mode,
      to: draft.to,
      cc: draft.cc,
      bcc: draft.bcc,
      subject: draft.subject,
      text: draft.text,
      html: draft.html,
    }
    if (draft.replyTo) record.replyTo = draft.replyTo
    // Present only when the draft has files, so a draft without any reads as it always did.
    const attachments = message ? this.attachmentRecords(message) : []
    if (attachments.length) record.attachments = attachments
    return record
  }

  draftByMessage(user: User, messageId: string): Record<string, unknown> {
    const message = this.ownedMessage(user, messageId)
    const draft = message.draftId ? this.drafts.get(message.draftId) : undefined
    if (!draft) throw notFound('Draft')
    return this.draftRecord(draft)
  }

  deleteDraft(user: User, id: string): void {
    const draft = this.liveDraft(user, id)
    if (!draft) return
    const message = this.messages.get(draft.messageId)
    this.dropDraft(draft.id)
    if (message) {
      const folder = this.folders.get(message.folderId)
      this.forget(message)
      this.emit(user.id, 'messages.deleted', { ids: [message.id] })
      if (folder) this.publishFolder(folder)
    }
  }

  send(user: User, outgoing: OutgoingMessage): Record<string, unknown> {
    const account = this.ownedAccount(user, outgoing.accountId)
    const recipients = [...outgoing.to, ...outgoing.cc, ...outgoing.bcc]
    if (!recipients.length) throw new ApiError(400, 'no_recipients', 'Add at least one recipient')
    const bad = recipients.find((r) => !isEmail(r.email))
    if (bad) throw new ApiError(400, 'invalid_recipient', bad.email, { email: bad.email })
    // The answered message may have been deleted meanwhile: the reply still goes out, unthreaded.
    const answered = outgoing.replyTo ? this.messages.get(outgoing.replyTo) : undefined
    const original = answered && this.accounts.get(answered.accountId)?.userId === user.id ? answered : undefined
    // A draft that is gone was used or deleted already: nothing is left to consume.
    const draft = outgoing.draftId ? this.liveDraft(user, outgoing.draftId) : undefined
    const refused = recipients.find((r) => domainOf(r.email) === 'bounce.test')
    if (refused) throw new ApiError(502, 'send_failed', `550 5.1.1 ${refused.email}: mailbox unavailable`)
    if (account.syncStatus === 'error') throw new ApiError(502, 'send_failed', account.syncError || 'The mail server refused the login')

    const from = { name: account.senderName || user.displayName, email: account.email }
    const attachments = outgoing.files.map((f) => ({ filename: f.filename, contentType: f.contentType, inline: false, contentId: '', data: f.data }))
    const input: NewMessage = {
      from,
      to: outgoing.to,
      cc: outgoing.cc,
      subject: outgoing.subject,
      text: outgoing.text,
      html: outgoing.html,
      seen: true,
      attachments,
      threadId: original?.accountId === account.id ? original.threadId : undefined,
    }
    const sentFolder = this.roleFolder(account.id, 'sent')
    const sent = this.composeMessage(account, input)
    sent.bcc = outgoing.bcc
    if (sentFolder) this.deliver(sentFolder, sent, false)
    if (original && !original.answered) {
      original.answered = true
      this.emit(user.id, 'message.flags', { id: original.id, answered: true, folderId: original.folderId })
    }
    if (draft) this.deleteDraft(user, draft.id)

    // Mail to an address this service holds lands in that mailbox's inbox.
    const seenAccounts = new Set<string>()
    for (const recipient of recipients) {
      for (const target of this.accounts.values()) {
        if (normalizeEmail(target.email) !== normalizeEmail(recipient.email) || seenAccounts.has(target.id)) continue
        seenAccounts.add(target.id)
        const inbox = this.roleFolder(target.id, 'inbox')
        if (!inbox) continue
        const sameThread = target.id === account.id && original ? original.threadId : undefined
        const copy = this.composeMessage(target, { ...input, seen: false, threadId: sameThread })
        copy.bcc = []
        this.deliver(inbox, copy, true)
      }
    }
    this.deliverServiceMail('message', recipients.map((r) => r.email).join(', '), outgoing.subject, '', '', outgoing.text,
      from.name ? `${from.name} <${from.email}>` : from.email)
    return { id: sent.id }
  }

  // ---- push ---------------------------------------------------------------------------------------

  subscribePush(user: User, kind: PushSubscription['kind'], key: string, subscription: unknown): void {
    const index = this.pushSubscriptions.findIndex((s) => s.kind === kind && s.key === key)
    if (index >= 0) this.pushSubscriptions.splice(index, 1)
    this.pushSubscriptions.push({ userId: user.id, kind, key, subscription, createdAt: this.now() })
  }

  unsubscribePush(user: User, key: string, kind?: string): void {
    for (let i = this.pushSubscriptions.length - 1; i >= 0; i--) {
      const s = this.pushSubscriptions[i]!
      if (s.userId === user.id && s.key === key && (kind === undefined || s.kind === kind)) this.pushSubscriptions.splice(i, 1)
    }
  }

}
