// The demo mail as a real mail server holds it: the seeded mailboxes written out folder by folder as
// RFC 822 messages with their flags and dates, ready to be appended to an IMAP server. The seed stays
// the one the stand-in uses, so a newcomer sees the same mail whichever service runs.
import MailComposer from 'nodemailer/lib/mail-composer'
import type { Address, FolderRole } from '../../contract/records.ts'
import type { StoredMessage } from '../../devservice/records.ts'
import { seedState } from '../../devservice/seed.ts'
import { ServiceState } from '../../devservice/state.ts'

export interface ExportedFolder {
  name: string
  delimiter: string
  role: FolderRole
  selectable: boolean
}

export interface ExportedMessage {
  folder: string
  flags: string[]
  date: Date
  raw: Buffer
}

export interface ExportedMailbox {
  email: string
  folders: ExportedFolder[]
  messages: ExportedMessage[]
}

const SPECIAL_USE: Partial<Record<FolderRole, string>> = {
  sent: '\\Sent',
  drafts: '\\Drafts',
  trash: '\\Trash',
  junk: '\\Junk',
  archive: '\\Archive',
  all: '\\All',
  flagged: '\\Flagged',
}

/** The IMAP special-use attribute of a folder role, or '' for ordinary folders and the inbox. */
export const specialUseOf = (role: FolderRole): string => SPECIAL_USE[role] ?? ''

const mailbox = (address: Address) => (address.name ? { name: address.name, address: address.email } : address.email)

/** Message-IDs derived from the seed's own ids, so a conversation's members refer to each other. */
const messageIdOf = (message: StoredMessage) => `<${message.id}@demo.pelimo.test>`

function flagsOf(message: StoredMessage): string[] {
  const flags: string[] = []
  if (message.seen) flags.push('\\Seen')
  if (message.flagged) flags.push('\\Flagged')
  if (message.answered) flags.push('\\Answered')
  if (message.draftId) flags.push('\\Draft')
  return flags
}

async function rfc822(message: StoredMessage, earlier: StoredMessage[]): Promise<Buffer> {
  const composer = new MailComposer({
    from: mailbox(message.from),
    to: message.to.map(mailbox),
    cc: message.cc.map(mailbox),
    replyTo: message.replyTo.map(mailbox),
    subject: message.subject,
    date: new Date(message.date),
    messageId: messageIdOf(message),
    inReplyTo: earlier.length ? messageIdOf(earlier[earlier.length - 1]!) : undefined,
    references: earlier.length ? earlier.map(messageIdOf) : undefined,
    text: message.body.text,
    html: message.body.html || undefined,
    attachments: message.attachments.map((a) => ({
      filename: a.filename,
      contentType: a.contentType,
      content: a.data,
      cid: a.inline && a.contentId ? a.contentId : undefined,
      contentDisposition: a.inline ? ('inline' as const) : ('attachment' as const),
    })),
  })
  return composer.compile().build()
}

/** Every mailbox of the seeded demo user whose address is `email`, as the mail server would hold it
 * (the messages the stand-in keeps "only on the server" included). */
export async function exportDemoMailbox(email: string, options: { seed?: number; size?: number } = {}): Promise<ExportedMailbox> {
  const state = new ServiceState({ origin: 'http://127.0.0.1', emailVerification: false, verificationCooldownMs: 0, syncDelayMs: 0 })
  await seedState(state, { seed: options.seed ?? 1, size: options.size ?? 0, demoPassword: 'unused' })
  try {
    const account = [...state.accounts.values()].find((a) => a.email === email)
    if (!account) throw new Error(`The demo data has no mailbox ${email}`)
    const folders = [...state.folders.values()].filter((f) => f.accountId === account.id)
    const all = folders.flatMap((folder) => [...folder.messages, ...folder.serverOnly].map((message) => ({ folder, message })))
    // Conversations in date order, so each reply names the messages before it.
    const byThread = new Map<string, StoredMessage[]>()
    for (const { message } of [...all].sort((a, b) => a.message.date - b.message.date)) {
      const list = byThread.get(message.threadId) ?? []
      list.push(message)
      byThread.set(message.threadId, list)
    }
    const messages: ExportedMessage[] = []
    for (const { folder, message } of all) {
      const thread = byThread.get(message.threadId) ?? []
      const earlier = thread.slice(0, thread.indexOf(message))
      messages.push({ folder: folder.name, flags: flagsOf(message), date: new Date(message.date), raw: await rfc822(message, earlier) })
    }
    return {
      email,
      folders: folders.map((f) => ({ name: f.name, delimiter: f.delimiter || '/', role: f.role, selectable: f.selectable })),
      messages,
    }
  } finally {
    state.dispose()
  }
}
