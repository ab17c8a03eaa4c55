// Messages as stored: placing them in folders and indexes, moving, forgetting, contacts and delivery.
import type { Address } from '../../contract/records.ts'
import { notFound } from '../../contract/errors.ts'
import { compareKeys } from '../../contract/ordering.ts'
import { insertSorted, removeFrom } from '../ordering.ts'
import type { Account, Folder, MessageBody, StoredAttachment, StoredMessage, User } from '../records.ts'
import { normalizeEmail, type NewMessage, type Contact } from './types.ts'
import { snippetOf } from '../../contract/text.ts'
import { messageSize } from './text.ts'
import { FoldersState } from './folders.ts'

export abstract class MessageStore extends FoldersState {
  // ---- messages: storage --------------------------------------------------------------------------

  /** Builds a message for an account (not yet placed in a folder). */
  composeMessage(account: Account, input: NewMessage): StoredMessage {
    const id = this.newId('m')
    const attachments = (input.attachments ?? []).map((a, index) => ({ ...a, part: String(index + 1) }))
    const body: MessageBody = { text: input.text, html: input.html ?? '' }
    return {
      id,
      accountId: account.id,
      folderId: '',
      threadId: input.threadId ?? this.newId('t'),
      from: input.from,
      to: input.to ?? [{ name: '', email: account.email }],
      cc: input.cc ?? [],
      bcc: [],
      replyTo: input.replyTo ?? [],
      subject: input.subject,
      snippet: snippetOf(body),
      date: input.date ?? this.now(),
      seen: input.seen ?? false,
      flagged: input.flagged ?? false,
      answered: input.answered ?? false,
      body,
      attachments,
      size: messageSize(body, attachments),
      draftId: '',
    }
  }

  /** Puts a message into a folder and every index (unread count, conversation, contacts). */
  placeMessage(folder: Folder, message: StoredMessage): void {
    message.folderId = folder.id
    message.accountId = folder.accountId
    insertSorted(folder.messages, message)
    this.index(folder, message)
  }

  protected index(folder: Folder, message: StoredMessage): void {
    this.messages.set(message.id, message)
    if (!message.seen) folder.unreadCount++
    let thread = this.threads.get(message.threadId)
    if (!thread) this.threads.set(message.threadId, (thread = new Set()))
    thread.add(message)
    const account = this.accounts.get(folder.accountId)
    if (account) this.noteContacts(account.userId, message)
  }

  /** Loads many messages at once (seed data): one sort per folder instead of one insertion each. */
  loadMessages(folder: Folder, messages: StoredMessage[], serverOnly: StoredMessage[] = []): void {
    for (const message of messages) {
      message.folderId = folder.id
      message.accountId = folder.accountId
      folder.messages.push(message)
      this.index(folder, message)
    }
    folder.messages.sort(compareKeys)
    for (const message of serverOnly) {
      message.folderId = folder.id
      message.accountId = folder.accountId
      if (!message.seen) folder.unreadCount++
    }
    folder.serverOnly.push(...serverOnly)
    folder.serverOnly.sort(compareKeys)
  }

  /** A message that existed only on the mail server is now held by the service as well. */
  protected admit(folder: Folder, message: StoredMessage): void {
    removeFrom(folder.serverOnly, message)
    if (!message.seen) folder.unreadCount--
    this.placeMessage(folder, message)
  }

  protected unplace(message: StoredMessage): Folder | undefined {
    const folder = this.folders.get(message.folderId)
    if (!folder) return undefined
    removeFrom(folder.messages, message)
    if (!message.seen) folder.unreadCount--
    return folder
  }

  /** Removes a message from the service entirely. */
  protected forget(message: StoredMessage): void {
    this.unplace(message)
    this.messages.delete(message.id)
    const thread = this.threads.get(message.threadId)
    thread?.delete(message)
    if (thread && thread.size === 0) this.threads.delete(message.threadId)
    if (message.draftId) this.dropDraft(message.draftId)
  }

  protected setSeen(message: StoredMessage, seen: boolean): boolean {
    if (message.seen === seen) return false
    message.seen = seen
    const folder = this.folders.get(message.folderId)
    if (folder) folder.unreadCount += seen ? -1 : 1
    return true
  }

  protected moveTo(message: StoredMessage, target: Folder): void {
    this.unplace(message)
    message.folderId = target.id
    insertSorted(target.messages, message)
    if (!message.seen) target.unreadCount++
  }

  fullMessage(user: User, id: string): Record<string, unknown> {
    return this.messageRecord(this.ownedMessage(user, id))
  }

  ownedMessage(user: User, id: string): StoredMessage {
    const message = this.messages.get(id)
    const account = message && this.accounts.get(message.accountId)
    if (!message || !account || account.userId !== user.id) throw notFound('Message')
    return message
  }

  attachment(user: User, messageId: string, part: string): StoredAttachment {
    const found = this.ownedMessage(user, messageId).attachments.find((a) => a.part === part)
    if (!found) throw notFound('Part')
    return found
  }

  // ---- messages: contacts -------------------------------------------------------------------------

  protected noteContacts(userId: string, message: StoredMessage): void {
    let book = this.contacts.get(userId)
    if (!book) this.contacts.set(userId, (book = new Map()))
    for (const address of [message.from, ...message.to, ...message.cc]) {
      const key = normalizeEmail(address.email)
      if (!key) continue
      const known = book.get(key)
      if (known) {
        known.count++
        if (message.date >= known.last) {
          known.last = message.date
          if (address.name) known.name = address.name
        } else if (!known.name) known.name = address.name
      } else {
        book.set(key, { name: address.name, email: address.email.trim(), count: 1, last: message.date })
      }
    }
  }

  searchContacts(user: User, q: string, limit: number): Address[] {
    const own = new Set(this.userAccounts(user).map((a) => normalizeEmail(a.email)))
    const needle = q.trim().toLowerCase()
    const found: Contact[] = []
    for (const [key, contact] of this.contacts.get(user.id) ?? []) {
      if (own.has(key)) continue
      const name = contact.name.toLowerCase()
      if (!needle || key.startsWith(needle) || name.startsWith(needle) || name.split(/\s+/).some((w) => w.startsWith(needle)) || key.includes(needle)) {
        found.push(contact)
      }
    }
    found.sort((a, b) => b.count - a.count || b.last - a.last || a.email.localeCompare(b.email))
    return found.slice(0, limit).map((c) => ({ name: c.name, email: c.email }))
  }

}
