// The sync engine: for each mailbox one connection that synchronises every folder (newest mail first,
// in chunks) and then waits in IDLE on the inbox, and one for the user's actions, bodies, older mail and
// searches on the server. It is the only writer of a mailbox's mail, and announces every change.
import type { ImapFlow, MailboxObject } from 'imapflow'
import { ApiError, notFound } from '../../contract/errors.ts'
import { EMPTY_BATCH } from '../../contract/records.ts'
import type { FolderRow, IncomingMessage, MailStore, MessageRow, SyncProgress } from '../storage/mail.ts'
import { folderRecord, summary } from '../mail/records.ts'
import { failureText, imapClient, type EventSink, type Log, type MailboxAccess, type SyncStatusPort } from './access.ts'
import { folderShapes } from './folders.ts'
import { fullBody, summarize, type Fetched } from './parse.ts'

export interface EngineOptions {
  /** newest messages of each folder held after the first sync; older ones come on request */
  windowSize: number
  /** messages per fetch; the first chunk of a folder is what a user sees first */
  chunkSize: number
  /** how often every folder is checked, besides the inbox's IDLE */
  pollMs: number
  /** bytes of each message read for its summary and preview */
  previewBytes: number
  /** first and longest wait before connecting again after a failure */
  retryMs: number
  maxRetryMs: number
}

const DEFAULTS: EngineOptions = { windowSize: 1000, chunkSize: 50, pollMs: 60_000, previewBytes: 24 * 1024, retryMs: 2_000, maxRetryMs: 5 * 60_000 }

export interface EngineDeps {
  mail: MailStore
  events: EventSink
  status: SyncStatusPort
  log: Log
  options?: Partial<EngineOptions>
}

/** Message actions that move mail, and the folder role they move it to. */
export type MoveTarget = { role: 'archive' | 'trash' | 'junk' | 'inbox' } | { folderId: string }

const QUIET_ROLES = new Set(['sent', 'drafts', 'junk', 'trash'])

/** A UID set in IMAP's short form ("1:4,7,9:12"), so that long runs stay within a command line. */
export function uidRange(uids: number[]): string {
  const sorted = [...new Set(uids)].sort((a, b) => a - b)
  const parts: string[] = []
  for (let i = 0; i < sorted.length; ) {
    let j = i
    while (j + 1 < sorted.length && sorted[j + 1] === sorted[j]! + 1) j++
    parts.push(i === j ? String(sorted[i]) : `${sorted[i]}:${sorted[j]}`)
    i = j + 1
  }
  return parts.join(',')
}

/** Runs tasks one after another. */
class Queue {
  private tail: Promise<unknown> = Promise.resolve()
  run<T>(task: () => Promise<T>): Promise<T> {
    const result = this.tail.then(task, task)
    this.tail = result.catch(() => undefined)
    return result
  }
}

class MailboxSync {
  private syncClient: ImapFlow | null = null
  private actionClient: ImapFlow | null = null
  private readonly syncQueue = new Queue()
  private readonly actionQueue = new Queue()
  private stopped = false
  private wake: (() => void) | null = null
  private dirty = true
  private failures = 0
  private loopDone: Promise<void>

  constructor(
    public access: MailboxAccess,
    private readonly deps: EngineDeps,
    private readonly options: EngineOptions,
  ) {
    this.loopDone = this.loop()
  }

  private get mail(): MailStore {
    return this.deps.mail
  }

  requestSync(): void {
    this.dirty = true
    this.wake?.()
  }

  async stop(): Promise<void> {
    this.stopped = true
    this.wake?.()
    for (const client of [this.syncClient, this.actionClient]) client?.close()
    await this.loopDone
  }

  private publish(type: string, data: Record<string, unknown>): Promise<void> {
    return this.deps.events.publish(this.access.userId, { type, data })
  }

  private async status(state: Parameters<SyncStatusPort['syncStatus']>[1]): Promise<void> {
    try {
      await this.deps.status.syncStatus(this.access.accountId, state)
    } catch (error) {
      this.deps.log.warn('sync.status_unsaved', { accountId: this.access.accountId, reason: (error as Error).message })
    }
  }

  // ---- the synchronising connection --------------------------------------------------------------

  private async loop(): Promise<void> {
    while (!this.stopped) {
      try {
        await this.session()
      } catch (error) {
        if (this.stopped) break
        this.failures++
        const reason = failureText(error, this.access)
        this.deps.log.warn('sync.failed', { accountId: this.access.accountId, reason, attempt: this.failures })
        await this.status({ syncStatus: 'error', syncError: reason })
      } finally {
        this.syncClient?.close()
        this.syncClient = null
      }
      if (this.stopped) break
      // A refusing or throttling server is asked again less and less often.
      await this.sleep(Math.min(this.options.maxRetryMs, this.options.retryMs * 2 ** Math.min(this.failures - 1, 10)))
    }
  }

  private sleep(ms: number): Promise<void> {
    return new Promise((resolve) => {
      // Unreferenced: a pending poll or retry never holds a stopping service open.
      const timer = setTimeout(done, ms).unref()
      function done(): void {
        clearTimeout(timer)
        resolve()
      }
      this.wake = () => {
        this.wake = null
        done()
      }
    })
  }

  private async session(): Promise<void> {
    const client = imapClient(this.access, { idle: true })
    this.syncClient = client
    const closed = new Promise<void>((resolve) => client.once('close', () => resolve()))
    await client.connect()
    client.on('exists', () => this.requestSync())
    client.on('expunge', () => this.requestSync())
    client.on('flags', () => this.requestSync())
    let first = true
    while (!this.stopped && client.usable) {
      if (this.dirty) {
        this.dirty = false
        if (first) await this.status({ syncStatus: 'syncing' })
        await this.syncQueue.run(() => this.syncAll(client))
        this.failures = 0
        await this.status({ syncStatus: 'idle', lastSyncedAt: Date.now() })
        first = false
        // Wait in IDLE on the inbox: new mail and changes there arrive at once.
        await client.mailboxOpen('INBOX').catch(() => undefined)
      }
      if (this.dirty) continue
      await Promise.race([this.sleep(this.options.pollMs).then(() => (this.dirty = true)), closed])
    }
    if (!this.stopped && !client.usable) throw new Error('the server closed the connection')
  }

  private async syncAll(client: ImapFlow): Promise<void> {
    const folders = await this.syncFolderList(client)
    // The inbox first: it is what the user looks at.
    const order = [...folders].sort((a, b) => (a.role === 'inbox' ? -1 : b.role === 'inbox' ? 1 : 0))
    for (const folder of order) {
      if (this.stopped) return
      if (folder.selectable) await this.syncFolder(client, folder)
    }
  }

  private async syncFolderList(client: ImapFlow): Promise<FolderRow[]> {
    const list = await client.list()
    const result = await this.mail.saveFolders(this.access.accountId, this.access.userId, folderShapes(list))
    if (result.removedMessageIds.length) await this.publish('messages.deleted', { ids: result.removedMessageIds })
    const folders = await this.mail.accountFolders(this.access.accountId)
    if (result.changed) await this.publish('folders.updated', { accountId: this.access.accountId, folders: folders.map(folderRecord) })
    return folders
  }

  /** Brings one folder up to date: UIDVALIDITY, new mail (newest first), flags, expunged mail. */
  private async syncFolder(client: ImapFlow, start: FolderRow): Promise<void> {
    // The inbox stays selected while the connection waits in IDLE, and what the client knows of a
    // selected folder (UIDNEXT, HIGHESTMODSEQ) does not move when the server announces new mail, so
    // the folder is selected afresh for a true picture.
    if (client.mailbox && (client.mailbox as MailboxObject).path === start.name) await client.mailboxClose()
    const lock = await client.getMailboxLock(start.name)
    try {
      const box = client.mailbox as MailboxObject
      let folder = (await this.mail.folder(start.id)) ?? start
      const uidValidity = Number(box.uidValidity)
      const modseq = box.highestModseq !== undefined ? String(box.highestModseq) : '0'
      const condstore = box.highestModseq !== undefined && !box.noModseq
      if (folder.uidValidity && folder.uidValidity !== uidValidity) {
        await this.rebase(client, folder, uidValidity)
        folder = (await this.mail.folder(folder.id))!
      }
      // Nothing changed since the last look: nothing to do.
      if (folder.firstSyncDone && folder.uidValidity === uidValidity && folder.uidNext === box.uidNext && condstore && folder.highestModseq === modseq) {
        await this.mail.setProgress(folder.id, { lastSyncedAt: Date.now() })
        return
      }
      const unreadBefore = folder.unreadCount
      const serverUids = box.exists ? ((await client.search({ all: true }, { uid: true })) || []).sort((a, b) => b - a) : []
      const serverSet = new Set(serverUids)
      const held = await this.mail.uids(folder.id)
      const heldSet = new Set(held)

      // Expunged elsewhere.
      const gone = held.filter((uid) => !serverSet.has(uid))
      if (gone.length) {
        const ids = await this.mail.removeUids(folder.id, gone)
        if (ids.length) await this.publish('messages.deleted', { ids })
      }

      // Flags changed elsewhere: only what changed since the last look where the server can say so.
      const stillHeld = held.filter((uid) => serverSet.has(uid))
      if (stillHeld.length) {
        const since = condstore && folder.firstSyncDone && folder.highestModseq !== '0' ? BigInt(folder.highestModseq) : undefined
        const changes: Array<{ uid: number; seen: boolean; flagged: boolean; answered: boolean }> = []
        const range = since !== undefined ? '1:*' : uidRange(stillHeld)
        for await (const m of client.fetch(range, { uid: true, flags: true }, { uid: true, ...(since !== undefined ? { changedSince: since } : {}) })) {
          if (!heldSet.has(m.uid)) continue
          const flags = m.flags ?? new Set<string>()
          changes.push({ uid: m.uid, seen: flags.has('\\Seen'), flagged: flags.has('\\Flagged'), answered: flags.has('\\Answered') })
        }
        const changed = await this.mail.updateFlags(folder.id, changes)
        for (const message of changed) await this.publish('message.updated', { message: summary(message) })
      }

      // New mail: above what is held, and on a first sync the newest of the folder, newest first.
      const low = folder.firstSyncDone ? folder.lowUid : 0
      const wanted = low ? serverUids.filter((uid) => uid >= low) : serverUids.slice(0, this.options.windowSize)
      const missing = wanted.filter((uid) => !heldSet.has(uid))
      const notify = folder.firstSyncDone && !QUIET_ROLES.has(folder.role)
      for (let i = 0; i < missing.length && !this.stopped; ) {
        const size = i === 0 ? this.options.chunkSize : this.options.chunkSize * 2
        const chunk = missing.slice(i, i + size)
        i += chunk.length
        await this.fetchInto(client, folder, chunk, { uidValidity }, notify)
      }
      if (this.stopped) return
      const lowUid = wanted.length ? wanted[wanted.length - 1]! : folder.lowUid || (serverUids[0] ?? 0) + 1
      const progress: Partial<SyncProgress> = {
        uidValidity,
        uidNext: box.uidNext,
        highestModseq: modseq,
        lowUid,
        highUid: serverUids[0] ?? folder.highUid,
        complete: serverUids.every((uid) => uid >= lowUid),
        firstSyncDone: true,
        lastSyncedAt: Date.now(),
      }
      await this.mail.setProgress(folder.id, progress)
      const after = (await this.mail.folder(folder.id))!
      if (after.unreadCount !== unreadBefore || !folder.firstSyncDone) await this.publish('folder.updated', folderRecord(after))
    } finally {
      lock.release()
    }
  }

  /** Fetches summaries of these UIDs and keeps them, with the progress they make, in one write. */
  private async fetchInto(client: ImapFlow, folder: FolderRow, uids: number[], progress: Partial<SyncProgress>, notify: boolean): Promise<MessageRow[]> {
    if (!uids.length) return []
    const fetched: Fetched[] = []
    for await (const m of client.fetch(
      uidRange(uids),
      { uid: true, flags: true, size: true, internalDate: true, bodyStructure: true, source: { maxLength: this.options.previewBytes } },
      { uid: true },
    )) {
      fetched.push({ uid: m.uid, flags: m.flags, size: m.size, internalDate: m.internalDate, bodyStructure: m.bodyStructure, source: m.source })
    }
    const incoming: IncomingMessage[] = []
    for (const m of fetched) incoming.push(await summarize(m))
    const added = await this.mail.storeMessages(folder.id, incoming, progress)
    const ordered = [...added].sort((a, b) => b.date - a.date || (a.id < b.id ? 1 : -1))
    for (const message of ordered) await this.publish('message.new', { message: summary(message), notify: notify && !message.seen })
    return added
  }

  /** A new UIDVALIDITY: held messages are found again by Message-ID instead of being deleted and fetched anew. */
  private async rebase(client: ImapFlow, folder: FolderRow, uidValidity: number): Promise<void> {
    this.deps.log.warn('sync.uidvalidity_changed', { accountId: this.access.accountId, folderId: folder.id })
    const byMessageId = new Map<string, number[]>()
    if ((client.mailbox as MailboxObject).exists) {
      for await (const m of client.fetch('1:*', { uid: true, envelope: true })) {
        const key = m.envelope?.messageId?.trim()
        if (!key) continue
        const list = byMessageId.get(key) ?? []
        list.push(m.uid)
        byMessageId.set(key, list)
      }
    }
    const newUids = new Map<string, number>()
    const removed: string[] = []
    for (const message of await this.mail.messagesOf(folder.id)) {
      const uid = message.messageId ? byMessageId.get(message.messageId)?.shift() : undefined
      if (uid === undefined) removed.push(message.id)
      else newUids.set(message.id, uid)
    }
    const lowUid = newUids.size ? Math.min(...newUids.values()) : 0
    await this.mail.rebase(folder.id, newUids, removed, { uidValidity, lowUid, highUid: 0, highestModseq: '0', uidNext: 0 })
    if (removed.length) await this.publish('messages.deleted', { ids: removed })
  }

  // ---- the action connection ---------------------------------------------------------------------

  /** Runs work on the action connection, opening it when needed and once more after a dropped one. */
  private async withActions<T>(work: (client: ImapFlow) => Promise<T>): Promise<T> {
    return this.actionQueue.run(async () => {
      for (let attempt = 0; ; attempt++) {
        if (!this.actionClient?.usable) {
          this.actionClient?.close()
          const client = imapClient(this.access)
          this.actionClient = client
          try {
            await client.connect()
          } catch (error) {
            this.actionClient = null
            throw new ApiError(502, 'mailbox_unreachable', failureText(error, this.access))
          }
        }
        try {
          return await work(this.actionClient)
        } catch (error) {
          if (error instanceof ApiError || attempt > 0 || this.actionClient?.usable) throw error
        }
      }
    })
  }

  private async inFolder<T>(folder: FolderRow, work: (client: ImapFlow) => Promise<T>): Promise<T> {
    return this.withActions(async (client) => {
      const lock = await client.getMailboxLock(folder.name)
      try {
        return await work(client)
      } finally {
        lock.release()
      }
    })
  }

  async setFlag(folder: FolderRow, messages: MessageRow[], flag: '\\Seen' | '\\Flagged' | '\\Answered', on: boolean): Promise<void> {
    await this.inFolder(folder, async (client) => {
      const uids = uidRange(messages.map((m) => m.uid))
      if (on) await client.messageFlagsAdd(uids, [flag], { uid: true })
      else await client.messageFlagsRemove(uids, [flag], { uid: true })
    })
    const changes = messages.map((m) => ({
      uid: m.uid,
      seen: flag === '\\Seen' ? on : m.seen,
      flagged: flag === '\\Flagged' ? on : m.flagged,
      answered: flag === '\\Answered' ? on : m.answered,
    }))
    const changed = await this.mail.updateFlags(folder.id, changes)
    for (const message of changed) await this.publish('message.updated', { message: summary(message) })
    if (flag === '\\Seen' && changed.length) await this.publish('folder.updated', folderRecord((await this.mail.folder(folder.id))!))
  }

  /** MOVE where the server offers it, else COPY and UID EXPUNGE of exactly these (UIDPLUS); never a bare EXPUNGE. */
  async move(folder: FolderRow, messages: MessageRow[], target: FolderRow): Promise<void> {
    const uids = messages.map((m) => m.uid)
    const result = await this.inFolder(folder, async (client) => {
      if (client.capabilities.has('MOVE')) return client.messageMove(uidRange(uids), target.name, { uid: true })
      if (!client.capabilities.has('UIDPLUS')) throw new ApiError(409, 'not_supported', 'This mail server can move mail only by expunging the whole folder')
      const copied = await client.messageCopy(uidRange(uids), target.name, { uid: true })
      await client.messageDelete(uidRange(uids), { uid: true })
      return copied
    })
    const map = result && typeof result === 'object' ? result.uidMap : undefined
    const newUids = new Map<string, number>()
    for (const m of messages) {
      const uid = map?.get(m.uid)
      if (uid !== undefined) newUids.set(m.id, uid)
    }
    const moved = await this.mail.moveMessages([...newUids.keys()], target.id, newUids)
    // Without COPYUID the destination's next sync finds them: here they leave their folder.
    const lost = messages.filter((m) => !newUids.has(m.id))
    const removed = lost.length ? await this.mail.removeUids(folder.id, lost.map((m) => m.uid)) : []
    await this.publish('messages.deleted', { ids: messages.map((m) => m.id) })
    for (const message of moved) await this.publish('message.new', { message: summary(message), notify: false })
    void removed
    for (const f of [folder, target]) await this.publish('folder.updated', folderRecord((await this.mail.folder(f.id))!))
    if (lost.length) this.requestSync()
  }

  /** APPENDs a whole message to a folder; the folder's next sync brings it into the store. */
  async append(folder: FolderRow, raw: Buffer, flags: string[]): Promise<number | undefined> {
    const result = await this.withActions((client) => client.append(folder.name, raw, flags))
    this.requestSync()
    return result && typeof result === 'object' ? result.uid : undefined
  }

  /** Deletes for good: \Deleted and UID EXPUNGE of exactly these messages. */
  async destroy(folder: FolderRow, messages: MessageRow[]): Promise<void> {
    await this.inFolder(folder, async (client) => {
      if (!client.capabilities.has('UIDPLUS')) throw new ApiError(409, 'not_supported', 'This mail server can delete mail only by expunging the whole folder')
      await client.messageDelete(uidRange(messages.map((m) => m.uid)), { uid: true })
    })
    const ids = await this.mail.removeUids(folder.id, messages.map((m) => m.uid))
    await this.publish('messages.deleted', { ids: messages.map((m) => m.id) })
    void ids
    await this.publish('folder.updated', folderRecord((await this.mail.folder(folder.id))!))
  }

  /** The UIDs emptying a folder deletes: the server's and any the service still holds. */
  async emptyUids(folder: FolderRow): Promise<number[]> {
    const onServer = await this.inFolder(folder, async (client) => {
      if (!client.capabilities.has('UIDPLUS')) throw new ApiError(409, 'not_supported', 'This mail server can delete mail only by expunging the whole folder')
      return (await client.search({ all: true }, { uid: true })) || []
    })
    const held = (await this.mail.messagesOf(folder.id)).map((m) => m.uid)
    return [...new Set([...onServer, ...held])].sort((a, b) => a - b)
  }

  /**
   * Deletes every message of a folder for good, on the server first, in batches of EMPTY_BATCH: each
   * a UID STORE \Deleted and a UID EXPUNGE of exactly its UIDs, so that nothing else another client
   * marked goes with them. A folder of more than one batch reports each step.
   */
  async empty(folder: FolderRow): Promise<number> {
    const uids = await this.emptyUids(folder)
    for (let start = 0; start < uids.length; start += EMPTY_BATCH) {
      const batch = uids.slice(start, start + EMPTY_BATCH)
      await this.inFolder(folder, (client) => client.messageDelete(uidRange(batch), { uid: true }))
      const ids = await this.mail.removeUids(folder.id, batch)
      if (ids.length) await this.publish('messages.deleted', { ids })
      if (uids.length > EMPTY_BATCH) await this.publish('folder.emptying', { folderId: folder.id, deleted: start + batch.length, total: uids.length })
    }
    await this.publish('folder.updated', folderRecord((await this.mail.folder(folder.id))!))
    return uids.length
  }

  async markAllRead(folder: FolderRow): Promise<number> {
    const unread = (await this.mail.messagesOf(folder.id)).filter((m) => !m.seen)
    const serverUnseen = await this.inFolder(folder, async (client) => {
      const found = (await client.search({ seen: false }, { uid: true })) || []
      if (found.length) await client.messageFlagsAdd(uidRange(found), ['\\Seen'], { uid: true })
      return found.length
    })
    const changed = await this.mail.updateFlags(folder.id, unread.map((m) => ({ uid: m.uid, seen: true, flagged: m.flagged, answered: m.answered })))
    if (changed.length) await this.publish('folder.read', { ids: changed.map((m) => m.id), folderId: folder.id })
    await this.publish('folder.updated', folderRecord((await this.mail.folder(folder.id))!))
    return Math.max(serverUnseen, changed.length)
  }

  /** Opens a message: its body and parts from the server, kept from then on. */
  async fetchBody(message: MessageRow): Promise<void> {
    const folder = await this.mail.folder(message.folderId)
    if (!folder) throw notFound('Message')
    const source = await this.inFolder(folder, async (client) => {
      const found = await client.fetchOne(String(message.uid), { uid: true, source: true }, { uid: true })
      return found ? found.source : undefined
    })
    if (!source) throw notFound('Message')
    const body = await fullBody(source)
    await this.mail.saveBody(message.id, { html: body.html, text: body.text }, body.parts)
  }

  /** The next older messages of a folder, from beyond what the first sync kept. */
  async fetchOlder(folder: FolderRow, limit: number): Promise<void> {
    await this.inFolder(folder, async (client) => {
      const current = (await this.mail.folder(folder.id))!
      if (current.complete || current.lowUid <= 1) return
      const older = ((await client.search({ uid: `1:${current.lowUid - 1}` }, { uid: true })) || []).filter((u) => u < current.lowUid).sort((a, b) => b - a)
      const chunk = older.slice(0, limit)
      const lowUid = chunk.length ? chunk[chunk.length - 1]! : 1
      await this.fetchInto(client, current, chunk, { lowUid, complete: older.length <= limit }, false)
    })
  }

  /** Searches the server's copy of a folder and keeps what it finds (newest first, at most `limit`). */
  async searchServer(folder: FolderRow, text: string, limit: number): Promise<void> {
    await this.inFolder(folder, async (client) => {
      const found = ((await client.search({ text }, { uid: true })) || []).sort((a, b) => b - a)
      const held = new Set(await this.mail.uids(folder.id))
      const missing = found.filter((uid) => !held.has(uid)).slice(0, limit)
      await this.fetchInto(client, folder, missing, {}, false)
    })
  }

  async createFolder(path: string): Promise<void> {
    await this.withActions(async (client) => {
      await client.mailboxCreate(path)
      await client.mailboxSubscribe(path).catch(() => undefined)
    })
    await this.refreshFolders()
  }

  async renameFolder(from: string, to: string): Promise<void> {
    await this.withActions(async (client) => {
      await client.mailboxRename(from, to)
    })
  }

  async deleteFolder(path: string): Promise<void> {
    await this.withActions(async (client) => {
      await client.mailboxDelete(path)
    })
    await this.refreshFolders()
  }

  /** Reads the folder list again on the action connection (after a change made there). */
  async refreshFolders(): Promise<void> {
    await this.withActions((client) => this.syncFolderList(client))
  }
}

export class SyncEngine {
  private readonly mailboxes = new Map<string, MailboxSync>()
  private readonly options: EngineOptions

  constructor(private readonly deps: EngineDeps) {
    this.options = { ...DEFAULTS, ...deps.options }
  }

  /** Connects, synchronises and stays current; a second start of a running mailbox only updates its access. */
  start(access: MailboxAccess): void {
    const running = this.mailboxes.get(access.accountId)
    if (running) {
      running.access = access
      return
    }
    this.mailboxes.set(access.accountId, new MailboxSync(access, this.deps, this.options))
  }

  syncNow(accountId: string): void {
    this.mailboxes.get(accountId)?.requestSync()
  }

  async stop(accountId: string): Promise<void> {
    const mailbox = this.mailboxes.get(accountId)
    this.mailboxes.delete(accountId)
    await mailbox?.stop()
  }

  async close(): Promise<void> {
    const all = [...this.mailboxes.keys()]
    await Promise.all(all.map((id) => this.stop(id)))
  }

  /** The running mailbox of an account, for the user's operations. */
  mailbox(accountId: string): MailboxSync {
    const mailbox = this.mailboxes.get(accountId)
    if (!mailbox) throw new ApiError(409, 'mailbox_unavailable', 'This mailbox is not connected at the moment')
    return mailbox
  }
}

export type { MailboxSync }
