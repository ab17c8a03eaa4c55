// The sync engine: for each mailbox one connection that synchronises every folder (newest mail first,
// in chunks) and then waits in IDLE on the inbox, and one for the user's actions, bodies, older mail and
// searches on the server. It is the only writer of a mailbox's mail, and announces every change.
import type { ImapFlow, MailboxObject } from 'imapflow'
import { ApiError, notFound } from '../../contract/errors.ts'
import type { FlagState, FolderRow, MailStore, MessageRow, SyncProgress } from '../storage/mail.ts'
import { folderRecord, summary } from '../mail/records.ts'
import { failureText, imapClient, type EventSink, type Frame, type Log, type MailboxAccess, type SyncStatusPort } from './access.ts'
import { folderShapes } from './folders.ts'
import { fullBody, messageIdOf, previewPart, previewText, summaryOf, type Fetched, type PreviewPart } from './parse.ts'

export interface EngineOptions {
  /** newest messages of each folder held after the first sync; older ones come on request */
  windowSize: number
  /** messages in a folder's first fetch: what a user sees first. Each later fetch is twice the one
   * before, up to `maxChunkSize`, so that a large folder costs few round trips */
  chunkSize: number
  maxChunkSize: number
  /** how often every folder is checked, besides the inbox's IDLE */
  pollMs: number
  /** how often, between those checks, the other folders' STATUS is compared with what their last look
   * found, so that a change there is seen within seconds (flags only where the server has CONDSTORE) */
  statusMs: number
  /** bytes of a message's first text part read for its preview (four times as much of an HTML part) */
  previewBytes: number
  /** without CONDSTORE: held messages whose flags are read again at each check (the newest, and a
   * moving slice of the older ones) */
  flagRescan: number
  /** first and longest wait before connecting again after a failure */
  retryMs: number
  maxRetryMs: number
}

const DEFAULTS: EngineOptions = {
  windowSize: 200_000,
  chunkSize: 50,
  maxChunkSize: 1_000,
  pollMs: 60_000,
  statusMs: 10_000,
  previewBytes: 2_048,
  flagRescan: 1_000,
  retryMs: 2_000,
  maxRetryMs: 5 * 60_000,
}

/** What the first FETCH of a chunk asks for: everything a list row shows, and the start of the first
 * part, which is the preview's for nearly every message (a single part, or plain text first). */
const summaryQuery = (previewBytes: number) => ({
  uid: true,
  flags: true,
  size: true,
  internalDate: true,
  envelope: true,
  bodyStructure: true,
  headers: ['references'],
  bodyParts: [{ key: '1', start: 0, maxLength: previewBytes }],
})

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
const ALL = '\u0000all'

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

/** What STATUS says of a folder, in a form to compare with the last look. */
function statusKey(uidNext: number | undefined, messages: number | undefined, highestModseq: bigint | undefined): string {
  return `${uidNext ?? ''} ${messages ?? ''} ${highestModseq ?? ''}`
}

function flagState(uid: number, flags: Set<string> | undefined): FlagState {
  const set = flags ?? new Set<string>()
  return { uid, seen: set.has('\\Seen'), flagged: set.has('\\Flagged'), answered: set.has('\\Answered') }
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
  /** folders to look at again by name; ALL for every folder and the folder list */
  private readonly dirty = new Set<string>([ALL])
  /** without CONDSTORE: where each folder's moving flag rescan goes on from */
  private readonly rescanFrom = new Map<string, number>()
  /** each folder's UIDNEXT, MESSAGES and HIGHESTMODSEQ at its last look, by name */
  private readonly lastSeen = new Map<string, string>()
  private lastPoll = 0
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

  /** Looks at one folder again (by its name on the server), or at everything. */
  requestSync(folderName: string = ALL): void {
    this.dirty.add(folderName)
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

  /** A chunk's frames in one write of the event log where the sink can. */
  private async publishAll(frames: Frame[]): Promise<void> {
    const events = this.deps.events
    if (events.publishMany) return events.publishMany(this.access.userId, frames)
    for (const frame of frames) await events.publish(this.access.userId, frame)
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
    const client = imapClient(this.access, { qresync: true })
    this.syncClient = client
    const closed = new Promise<void>((resolve) => client.once('close', () => resolve()))
    await client.connect()
    // What another client changes in the inbox arrives during IDLE: that folder is looked at again.
    // (VANISHED EARLIER only answers the engine's own question about what went since its last look.)
    const changed = (event: { path?: string; earlier?: boolean }) => event.earlier || this.requestSync(event.path ?? ALL)
    client.on('exists', changed)
    client.on('expunge', changed)
    client.on('flags', changed)
    let first = true
    while (!this.stopped && client.usable) {
      if (this.dirty.size) {
        const names = [...this.dirty]
        this.dirty.clear()
        if (first) await this.status({ syncStatus: 'syncing' })
        await this.syncQueue.run(() => (names.includes(ALL) ? this.syncAll(client) : this.syncFolders(client, names)))
        this.failures = 0
        await this.status({ syncStatus: 'idle', lastSyncedAt: Date.now() })
        first = false
        if (this.dirty.size) continue
        // Wait in IDLE on the inbox: new mail and changes there arrive at once. imapflow renews it
        // before servers drop it (maxIdleTime), and its keepalive holds the connection meanwhile.
        await this.reopenInbox(client)
        if (client.usable && !this.dirty.size) client.idle().catch(() => undefined)
      }
      if (this.dirty.size) continue
      const untilPoll = this.lastPoll + this.options.pollMs - Date.now()
      if (untilPoll <= 0) {
        this.dirty.add(ALL)
        continue
      }
      await Promise.race([this.sleep(Math.min(untilPoll, this.options.statusMs)), closed])
      if (this.stopped || !client.usable || this.dirty.size || Date.now() >= this.lastPoll + this.options.pollMs) continue
      await this.syncQueue.run(() => this.checkStatus(client))
      if (client.usable && !this.dirty.size) client.idle().catch(() => undefined)
    }
    if (!this.stopped && !client.usable) throw new Error('the server closed the connection')
  }

  /** Selects the inbox for IDLE. Mail that arrived while the inbox was not selected (other folders
   * being synchronised, or the moment between its sync and this) raises no event, so the inbox as
   * selected now is compared with its last look and looked at again when it moved. */
  private async reopenInbox(client: ImapFlow): Promise<void> {
    const box = await client.mailboxOpen('INBOX').catch(() => null)
    if (!box) return
    const known = this.lastSeen.get(box.path)
    const condstore = client.enabled.has('CONDSTORE') && box.highestModseq !== undefined && !box.noModseq
    if (known !== undefined && statusKey(box.uidNext, box.exists, condstore ? box.highestModseq : undefined) !== known) {
      this.requestSync(box.path)
    }
  }

  private async syncAll(client: ImapFlow): Promise<void> {
    this.lastPoll = Date.now()
    const folders = await this.syncFolderList(client)
    // The inbox first: it is what the user looks at.
    const order = [...folders].sort((a, b) => (a.role === 'inbox' ? -1 : b.role === 'inbox' ? 1 : 0))
    for (const folder of order) {
      if (this.stopped) return
      if (folder.selectable) await this.syncFolder(client, folder)
    }
  }

  /** Asks the server for the STATUS of every folder but the inbox (which IDLE watches) and looks again
   * at those that changed since their last look. */
  private async checkStatus(client: ImapFlow): Promise<void> {
    const condstore = client.enabled.has('CONDSTORE')
    for (const folder of await this.mail.accountFolders(this.access.accountId)) {
      if (this.stopped || !client.usable) return
      const known = this.lastSeen.get(folder.name)
      if (!folder.selectable || folder.role === 'inbox' || known === undefined) continue
      try {
        const status = await client.status(folder.name, { uidNext: true, messages: true, ...(condstore ? { highestModseq: true } : {}) })
        if (!status) throw new Error('no STATUS')
        if (statusKey(status.uidNext, status.messages, status.highestModseq) !== known) this.requestSync(folder.name)
      } catch {
        // Gone or renamed meanwhile: the folder list is read again.
        this.requestSync(ALL)
      }
    }
  }

  private async syncFolders(client: ImapFlow, names: string[]): Promise<void> {
    const folders = await this.mail.accountFolders(this.access.accountId)
    for (const name of names) {
      const folder = folders.find((f) => f.name === name || (name.toUpperCase() === 'INBOX' && f.role === 'inbox'))
      if (this.stopped) return
      if (folder?.selectable) await this.syncFolder(client, folder)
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

  /** Brings one folder up to date: UIDVALIDITY, changes to what is held (flags, expunges), new mail newest first. */
  private async syncFolder(client: ImapFlow, start: FolderRow): Promise<void> {
    // The inbox stays selected while the connection waits in IDLE, and what the client knows of a
    // selected folder (UIDNEXT, HIGHESTMODSEQ) does not move when the server announces new mail, so
    // the folder is selected afresh for a true picture: by SELECT again, never CLOSE, which would
    // expunge what another client only marked \Deleted.
    if (client.mailbox && (client.mailbox as MailboxObject).path === start.name) await client.mailboxOpen(start.name)
    const lock = await client.getMailboxLock(start.name)
    try {
      const box = client.mailbox as MailboxObject
      let folder = (await this.mail.folder(start.id)) ?? start
      const uidValidity = Number(box.uidValidity)
      const condstore = client.enabled.has('CONDSTORE') && box.highestModseq !== undefined && !box.noModseq
      const qresync = condstore && client.enabled.has('QRESYNC')
      const modseq = condstore ? String(box.highestModseq) : '0'
      // As the server had it when selected: anything after that shows in the next STATUS.
      const selected = statusKey(box.uidNext, box.exists, condstore ? box.highestModseq : undefined)
      if (folder.uidValidity && folder.uidValidity !== uidValidity) {
        await this.rebase(client, folder, uidValidity)
        folder = (await this.mail.folder(folder.id))!
      }
      // Nothing changed since the last look: nothing to do.
      if (folder.firstSyncDone && folder.uidValidity === uidValidity && folder.uidNext === box.uidNext && condstore && folder.highestModseq === modseq) {
        await this.mail.setProgress(folder.id, { lastSyncedAt: Date.now() })
        this.lastSeen.set(folder.name, selected)
        return
      }
      const unreadBefore = folder.unreadCount
      const held = await this.mail.uids(folder.id)
      const heldSet = new Set(held)
      // Every UID of the folder, newest first, where it had to be asked for anyway.
      let serverUids: number[] | undefined
      const allUids = async (): Promise<number[]> =>
        (serverUids ??= box.exists ? ((await client.search({ all: true }, { uid: true })) || []).sort((a, b) => b - a) : [])
      const since = folder.firstSyncDone && folder.highestModseq !== '0' && condstore ? BigInt(folder.highestModseq) : undefined

      if (held.length) {
        let gone: number[]
        let flags: FlagState[]
        if (since !== undefined && qresync) {
          // One round trip: the flags changed since the last look, and VANISHED (EARLIER) for what
          // was expunged meanwhile.
          ;({ flags, gone } = await this.changedSince(client, `${held[0]}:${held[held.length - 1]}`, since, true))
        } else if (since !== undefined) {
          ;({ flags } = await this.changedSince(client, `${held[0]}:${held[held.length - 1]}`, since, false))
          const present = new Set(await allUids())
          gone = held.filter((uid) => !present.has(uid))
        } else {
          // No modification sequences: expunges from the UID set, flags by a bounded rescan.
          const present = new Set(await allUids())
          gone = held.filter((uid) => !present.has(uid))
          flags = await this.rescanFlags(client, folder, held.filter((uid) => present.has(uid)))
        }
        const goneHeld = gone.filter((uid) => heldSet.has(uid))
        if (goneHeld.length) {
          const ids = await this.mail.removeUids(folder.id, goneHeld)
          for (const uid of goneHeld) heldSet.delete(uid)
          if (ids.length) await this.publish('messages.deleted', { ids })
        }
        const changed = await this.mail.updateFlags(folder.id, flags.filter((f) => heldSet.has(f.uid)))
        for (const message of changed) await this.publish('message.updated', { message: summary(message) })
      }

      // New mail: above what was seen at the last look; on a first sync the newest of the folder.
      let wanted: number[]
      if (folder.firstSyncDone) {
        const from = Math.max(folder.uidNext, folder.highUid + 1, 1)
        wanted = box.uidNext > from ? ((await client.search({ uid: `${from}:*` }, { uid: true })) || []).filter((uid) => uid >= from).sort((a, b) => b - a) : []
      } else {
        if (!held.length && box.exists > 0) {
          // A folder seen for the first time: its newest messages are the last by sequence number, so
          // the first page needs no list of every UID before it.
          const first = await this.fetchSummaries(client, `${Math.max(1, box.exists - Math.min(this.options.chunkSize, this.options.windowSize) + 1)}:*`, false)
          await this.keep(folder, first, await this.fetchPreviews(client, first), { uidValidity }, false)
          for (const m of first) heldSet.add(m.uid)
        }
        wanted = (await allUids()).slice(0, this.options.windowSize)
      }
      const missing = wanted.filter((uid) => !heldSet.has(uid))
      const notify = folder.firstSyncDone && !QUIET_ROLES.has(folder.role)
      const chunks: number[][] = []
      for (let i = 0, size = this.options.chunkSize; i < missing.length; i += size, size = Math.min(size * 2, Math.max(this.options.maxChunkSize, this.options.chunkSize))) {
        chunks.push(missing.slice(i, i + size))
      }
      // The next chunk's summaries are asked for before this one is written, so that the server
      // works on them meanwhile.
      let next = chunks.length ? this.fetchSummaries(client, uidRange(chunks[0]!)) : undefined
      for (let i = 0; i < chunks.length && !this.stopped; i++) {
        const fetched = await next!
        const previews = await this.fetchPreviews(client, fetched)
        next = i + 1 < chunks.length ? this.fetchSummaries(client, uidRange(chunks[i + 1]!)) : undefined
        await this.keep(folder, fetched, previews, { uidValidity }, notify)
      }
      if (this.stopped) return
      const progress: Partial<SyncProgress> = {
        uidValidity,
        uidNext: box.uidNext,
        highestModseq: modseq,
        highUid: Math.max(folder.highUid, wanted[0] ?? 0, held[held.length - 1] ?? 0),
        firstSyncDone: true,
        lastSyncedAt: Date.now(),
      }
      if (!folder.firstSyncDone) {
        const all = await allUids()
        const lowUid = wanted.length ? wanted[wanted.length - 1]! : folder.lowUid || (all[0] ?? 0) + 1
        progress.lowUid = lowUid
        progress.complete = all.every((uid) => uid >= lowUid)
      }
      await this.mail.setProgress(folder.id, progress)
      this.lastSeen.set(folder.name, selected)
      const after = (await this.mail.folder(folder.id))!
      if (after.unreadCount !== unreadBefore || !folder.firstSyncDone) await this.publish('folder.updated', folderRecord(after))
    } finally {
      lock.release()
    }
  }

  /** Flags changed since a modification sequence, and with QRESYNC the UIDs expunged since then. */
  private async changedSince(client: ImapFlow, range: string, since: bigint, vanished: boolean): Promise<{ flags: FlagState[]; gone: number[] }> {
    const gone: number[] = []
    const onExpunge = (event: { uid?: number; vanished?: boolean }) => {
      if (event.vanished && event.uid) gone.push(event.uid)
    }
    if (vanished) client.on('expunge', onExpunge)
    const flags: FlagState[] = []
    try {
      for await (const m of client.fetch(range, { uid: true, flags: true }, { uid: true, changedSince: since })) flags.push(flagState(m.uid, m.flags))
    } finally {
      client.off('expunge', onExpunge)
    }
    return { flags, gone }
  }

  /** Without modification sequences the flags of every held message cannot be read at each look:
   * the newest are, and a slice of the older ones that moves on each time. */
  private async rescanFlags(client: ImapFlow, folder: FolderRow, present: number[]): Promise<FlagState[]> {
    const limit = this.options.flagRescan
    const newest = present.slice(-limit)
    const older = present.slice(0, Math.max(0, present.length - limit))
    let slice: number[] = []
    if (older.length) {
      const from = this.rescanFrom.get(folder.id) ?? 0
      const start = older.findIndex((uid) => uid >= from)
      const begin = start < 0 ? 0 : start
      slice = older.slice(begin, begin + limit)
      this.rescanFrom.set(folder.id, begin + limit < older.length ? older[begin + limit]! : 0)
    }
    const uids = [...slice, ...newest]
    const flags: FlagState[] = []
    if (!uids.length) return flags
    for await (const m of client.fetch(uidRange(uids), { uid: true, flags: true }, { uid: true })) flags.push(flagState(m.uid, m.flags))
    return flags
  }

  /** Fetches summaries of these UIDs and keeps them, with the progress they make, in one write. */
  private async fetchInto(client: ImapFlow, folder: FolderRow, uids: number[], progress: Partial<SyncProgress>, notify: boolean): Promise<MessageRow[]> {
    if (!uids.length) return []
    const fetched = await this.fetchSummaries(client, uidRange(uids))
    return this.keep(folder, fetched, await this.fetchPreviews(client, fetched), progress, notify)
  }

  /** Envelope, flags, size, structure and References of these messages (a UID set, or sequence
   * numbers), in one command. */
  private fetchSummaries(client: ImapFlow, range: string, byUid = true): Promise<Fetched[]> {
    const fetched = client
      .fetchAll(range, summaryQuery(this.options.previewBytes), { uid: byUid })
      .then((list) =>
        list.map((m) => ({ uid: m.uid, flags: m.flags, size: m.size, internalDate: m.internalDate, envelope: m.envelope, bodyStructure: m.bodyStructure, headers: m.headers, firstPart: m.bodyParts?.get('1') })),
      )
    // Asked for ahead: a connection lost meanwhile is met by the command that waits for it.
    fetched.catch(() => undefined)
    return fetched
  }

  /** The start of each message's first text part, for its preview: from the summary's first part
   * where that is the one, otherwise one command for each part number. */
  private async fetchPreviews(client: ImapFlow, fetched: Fetched[]): Promise<Map<number, string>> {
    const groups = new Map<string, { part: PreviewPart; uids: number[] }>()
    const partOf = new Map<number, PreviewPart>()
    const previews = new Map<number, string>()
    for (const m of fetched) {
      const part = previewPart(m.bodyStructure)
      if (part.part === '1' && !part.html && m.firstPart) {
        previews.set(m.uid, previewText(m.firstPart, part))
        continue
      }
      partOf.set(m.uid, part)
      const key = `${part.part} ${part.html}`
      const group = groups.get(key) ?? { part, uids: [] }
      group.uids.push(m.uid)
      groups.set(key, group)
    }
    for (const { part, uids } of groups.values()) {
      const maxLength = part.html ? this.options.previewBytes * 4 : this.options.previewBytes
      for await (const m of client.fetch(uidRange(uids), { uid: true, bodyParts: [{ key: part.part, start: 0, maxLength }] }, { uid: true })) {
        const raw = m.bodyParts?.get(part.part.toLowerCase()) ?? m.bodyParts?.values().next().value
        previews.set(m.uid, previewText(raw, partOf.get(m.uid) ?? part))
      }
    }
    return previews
  }

  /** Writes a chunk in one transaction, then announces it (merged conversations first). */
  private async keep(folder: FolderRow, fetched: Fetched[], previews: Map<number, string>, progress: Partial<SyncProgress>, notify: boolean): Promise<MessageRow[]> {
    const incoming = fetched.map((m) => summaryOf(m, previews.get(m.uid) ?? ''))
    const { added, rethreaded } = await this.mail.storeChunk(folder.id, incoming, progress)
    const ordered = [...added].sort((a, b) => b.date - a.date || (a.id < b.id ? 1 : -1))
    await this.publishAll([
      ...rethreaded.map((message) => ({ type: 'message.updated', data: { message: summary(message) } })),
      ...ordered.map((message) => ({ type: 'message.new', data: { message: summary(message), notify: notify && !message.seen } })),
    ])
    return added
  }

  /** A new UIDVALIDITY: held messages are found again by Message-ID instead of being deleted and fetched anew. */
  private async rebase(client: ImapFlow, folder: FolderRow, uidValidity: number): Promise<void> {
    this.deps.log.warn('sync.uidvalidity_changed', { accountId: this.access.accountId, folderId: folder.id })
    const byMessageId = new Map<string, number[]>()
    if ((client.mailbox as MailboxObject).exists) {
      for await (const m of client.fetch('1:*', { uid: true, envelope: true })) {
        const key = messageIdOf(m.envelope)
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
