// A second IMAP client for tests: another device acting on the same mailbox (flags, moves,
// expunges, appends), so the service's view can be checked against what really happened.
import { ImapFlow } from 'imapflow'
import { holdOpen } from '../../../e2e/support/openResources.ts'

export interface SecondClient {
  /** Adds (true) or removes (false) flags on the messages with these UIDs. */
  flag(folder: string, uids: number[], flags: string[], add?: boolean): Promise<void>
  move(folder: string, uids: number[], destination: string): Promise<void>
  /** Marks the messages deleted and expunges exactly them (UID EXPUNGE). */
  expunge(folder: string, uids: number[]): Promise<void>
  /** Appends a message; resolves with its UID. */
  append(folder: string, message: string | Buffer, flags?: string[]): Promise<number | undefined>
  createFolder(path: string): Promise<void>
  /** The UIDs of a folder, ascending. */
  uids(folder: string): Promise<number[]>
  /** Each message's UID and flags. */
  flags(folder: string): Promise<Map<number, Set<string>>>
  folders(): Promise<Array<{ path: string; specialUse?: string; delimiter: string }>>
  client: ImapFlow
  close(): Promise<void>
}

export async function secondClient(server: { host: string; imapPort: number }, user: string, password: string): Promise<SecondClient> {
  const client = new ImapFlow({ host: server.host, port: server.imapPort, secure: false, auth: { user, pass: password }, logger: false, disableAutoIdle: true })
  await client.connect()
  const release = holdOpen(`second IMAP client for ${user}`)
  const inFolder = async <T>(folder: string, work: () => Promise<T>): Promise<T> => {
    const lock = await client.getMailboxLock(folder)
    try {
      // Lets the server tell this session what other sessions changed meanwhile.
      await client.noop()
      return await work()
    } finally {
      lock.release()
    }
  }
  const range = (uids: number[]): string => uids.join(',')
  return {
    client,
    flag: (folder, uids, flags, add = true) =>
      inFolder(folder, async () => {
        if (add) await client.messageFlagsAdd(range(uids), flags, { uid: true })
        else await client.messageFlagsRemove(range(uids), flags, { uid: true })
      }),
    move: (folder, uids, destination) =>
      inFolder(folder, async () => {
        await client.messageMove(range(uids), destination, { uid: true })
      }),
    expunge: (folder, uids) =>
      inFolder(folder, async () => {
        await client.messageDelete(range(uids), { uid: true })
      }),
    async append(folder, message, flags = []) {
      const result = await client.append(folder, message, flags)
      return result && typeof result === 'object' ? result.uid : undefined
    },
    async createFolder(path) {
      await client.mailboxCreate(path)
    },
    uids: (folder) =>
      inFolder(folder, async () => {
        const found = await client.search({ all: true }, { uid: true })
        return (found || []).sort((a, b) => a - b)
      }),
    flags: (folder) =>
      inFolder(folder, async () => {
        const all = new Map<number, Set<string>>()
        const status = client.mailbox
        if (status && typeof status === 'object' && status.exists === 0) return all
        for await (const message of client.fetch('1:*', { uid: true, flags: true })) all.set(message.uid, message.flags ?? new Set())
        return all
      }),
    async folders() {
      const list = await client.list()
      return list.map((entry) => ({ path: entry.path, delimiter: entry.delimiter, ...(entry.specialUse ? { specialUse: entry.specialUse } : {}) }))
    },
    async close() {
      try {
        await client.logout()
      } catch {
        client.close()
      } finally {
        release()
      }
    },
  }
}
