// The demo mail on a real IMAP server: the seeded demo mailbox appended folder by folder, each message
// with its flags and its date as the server's internal date, so a newcomer's first look at the real
// service shows the same mail the stand-in does.
import { ImapFlow } from 'imapflow'
import { exportDemoMailbox, specialUseOf, type ExportedMailbox } from '../demo/mailbox-export.ts'
import type { Dovecot } from './dovecot.ts'

/** The demo user's work mailbox, the one the run command connects. */
export const DEMO_MAILBOX = 'alex.morgan@northwind.test'

/** The special-use folders of an exported mailbox, as the server should announce them. */
export function specialUseFolders(mailbox: ExportedMailbox): Array<{ name: string; specialUse: string }> {
  return mailbox.folders.flatMap((folder) => {
    const specialUse = specialUseOf(folder.role)
    return specialUse && folder.name !== 'INBOX' ? [{ name: folder.name, specialUse }] : []
  })
}

export { exportDemoMailbox }
export type { ExportedMailbox }

/**
 * Appends every message of `mailbox` to the server for `user`, creating the ordinary folders first
 * (the special-use ones come from the server's configuration, see `specialUseFolders`). Folders the
 * server only shows as parents are left to appear through their children.
 */
export async function appendMailbox(server: Pick<Dovecot, 'host' | 'imapPort'>, user: string, password: string, mailbox: ExportedMailbox): Promise<number> {
  const client = new ImapFlow({ host: server.host, port: server.imapPort, secure: false, auth: { user, pass: password }, logger: false })
  client.on('error', () => {})
  await client.connect()
  try {
    const existing = new Set((await client.list()).map((folder) => folder.path))
    for (const folder of mailbox.folders) {
      if (!folder.selectable || existing.has(folder.name)) continue
      await client.mailboxCreate(folder.name.split(folder.delimiter))
      existing.add(folder.name)
    }
    let appended = 0
    for (const message of mailbox.messages) {
      const done = await client.append(message.folder, message.raw, message.flags, message.date)
      if (!done) throw new Error(`the server did not take a message into ${message.folder}`)
      appended += 1
    }
    return appended
  } finally {
    await client.logout().catch(() => client.close())
  }
}
