// Mail as the service holds it: folders with their sync progress, message summaries, conversations,
// bodies and parts once opened, and the people a user writes with. Async, so that another database
// can implement it; the SQLite implementation below runs each change as one transaction.
import { randomBytes } from 'node:crypto'
import type Sqlite from 'better-sqlite3'

import type { Address, FolderRole } from '../../contract/records.ts'

export type { Address, FolderRole }

/** Where a folder's synchronisation stands: written with the messages it covers. */
export interface SyncProgress {
  uidValidity: number
  uidNext: number
  highestModseq: string
  /** every message with lowUid <= uid <= highUid is held (0/0: none yet) */
  lowUid: number
  highUid: number
  /** nothing older than lowUid is left on the server */
  complete: boolean
  firstSyncDone: boolean
  lastSyncedAt: number | null
}

export interface FolderRow extends SyncProgress {
  id: string
  accountId: string
  userId: string
  name: string
  delimiter: string
  displayName: string
  role: FolderRole
  selectable: boolean
  sortOrder: number
  unreadCount: number
}

export interface FolderShape {
  name: string
  delimiter: string
  displayName: string
  role: FolderRole
  selectable: boolean
  sortOrder: number
}

export interface MessageRow {
  id: string
  accountId: string
  userId: string
  folderId: string
  uid: number
  messageId: string
  threadId: string
  from: Address
  to: Address[]
  cc: Address[]
  replyTo: Address[]
  subject: string
  snippet: string
  date: number
  seen: boolean
  flagged: boolean
  answered: boolean
  size: number
  hasAttachments: boolean
}

/** A message as read from the server, before the store gives it an id and a conversation. */
export interface IncomingMessage extends Omit<MessageRow, 'id' | 'accountId' | 'userId' | 'folderId' | 'threadId'> {
  /** Message-IDs of References and In-Reply-To, oldest first */
  references: string[]
}

export interface FlagState {
  uid: number
  seen: boolean
  flagged: boolean
  answered: boolean
}

export interface StoredPart {
  part: string
  filename: string
  contentType: string
  inline: boolean
  contentId: string
  size: number
}

export interface StoredBody {
  html: string
  text: string
  parts: StoredPart[]
}

export interface OrderKey {
  date: number
  id: string
}

export interface PageQuery {
  folderIds: string[]
  after: OrderKey | null
  limit: number
  unread?: boolean
  flagged?: boolean
  /** free text, matched against subject, addresses and preview */
  text?: string
}

export interface Contact {
  name: string
  email: string
}

export interface MailStore {
  folder(id: string): Promise<FolderRow | undefined>
  accountFolders(accountId: string): Promise<FolderRow[]>
  userFolders(userId: string): Promise<FolderRow[]>
  /** Makes the account's folder list what the server says; returns the ids of the messages of removed folders. */
  saveFolders(accountId: string, userId: string, folders: FolderShape[]): Promise<{ changed: boolean; removedMessageIds: string[] }>
  /** A folder (and those below it) renamed on the server. */
  renameFolder(id: string, name: string, displayName: string): Promise<void>
  /** Adds messages (those already held by UID are skipped) and records progress, in one transaction. */
  storeMessages(folderId: string, messages: IncomingMessage[], progress: Partial<SyncProgress>): Promise<MessageRow[]>
  /** The same, also answering the messages held before whose conversation changed: a message that
   * links two conversations (a parent arriving after replies that each started one) merges them. */
  storeChunk(folderId: string, messages: IncomingMessage[], progress: Partial<SyncProgress>): Promise<{ added: MessageRow[]; rethreaded: MessageRow[] }>
  /** Applies flags as the server has them; returns the messages that changed. */
  updateFlags(folderId: string, flags: FlagState[], progress?: Partial<SyncProgress>): Promise<MessageRow[]>
  /** Forgets messages the server no longer has; returns their ids. */
  removeUids(folderId: string, uids: number[], progress?: Partial<SyncProgress>): Promise<string[]>
  /** Messages moved on the server keep their id, body and conversation under their new UIDs. */
  moveMessages(ids: string[], toFolderId: string, newUids: Map<string, number>): Promise<MessageRow[]>
  setProgress(folderId: string, progress: Partial<SyncProgress>): Promise<void>
  /** UIDs held in a folder, ascending. */
  uids(folderId: string): Promise<number[]>
  /** After a UIDVALIDITY change: the held messages that the server still has get their new UIDs. */
  rebase(folderId: string, newUids: Map<string, number>, removed: string[], progress: Partial<SyncProgress>): Promise<void>
  messagesOf(folderId: string): Promise<MessageRow[]>
  message(id: string): Promise<MessageRow | undefined>
  messages(ids: string[]): Promise<MessageRow[]>
  page(query: PageQuery): Promise<MessageRow[]>
  threadMembers(threadId: string): Promise<MessageRow[]>
  body(messageId: string): Promise<StoredBody | undefined>
  saveBody(messageId: string, body: { html: string; text: string }, parts: Array<StoredPart & { data: Buffer }>): Promise<void>
  part(messageId: string, part: string): Promise<(StoredPart & { data: Buffer }) | undefined>
  /** People the user's mail came from or went to, most frequent first, without the addresses in `own`. */
  searchContacts(userId: string, q: string, limit: number, own: string[]): Promise<Contact[]>
  /** Everything of one mailbox, when it is removed. */
  dropAccount(accountId: string): Promise<void>
}

/** What the store needs of the database: one writing connection, transactions, reads. */
export interface MailDatabase {
  write<T>(work: (db: Sqlite.Database) => T): T
  read<T>(work: (db: Sqlite.Database) => T): T
}

/** Random bytes drawn a few kilobytes at a time: a first sync names thousands of messages at once. */
let pool = Buffer.alloc(0)
let used = 0

export function newId(prefix: string): string {
  if (used + 12 > pool.length) {
    pool = randomBytes(4096)
    used = 0
  }
  used += 12
  return prefix + pool.toString('base64url', used - 12, used)
}

const normalize = (email: string): string => email.trim().toLowerCase()

interface FolderRecord {
  id: string
  account_id: string
  user_id: string
  name: string
  delimiter: string
  display_name: string
  role: string
  selectable: number
  sort_order: number
  unread_count: number
  uid_validity: number
  uid_next: number
  highest_modseq: string
  low_uid: number
  high_uid: number
  complete: number
  first_sync_done: number
  last_synced_at: number | null
}

interface MessageRecord {
  id: string
  account_id: string
  user_id: string
  folder_id: string
  uid: number
  message_id: string
  thread_id: string
  from_name: string
  from_email: string
  to_json: string
  cc_json: string
  reply_to_json: string
  subject: string
  snippet: string
  date: number
  seen: number
  flagged: number
  answered: number
  size: number
  has_attachments: number
}

function folderRow(r: FolderRecord): FolderRow {
  return {
    id: r.id,
    accountId: r.account_id,
    userId: r.user_id,
    name: r.name,
    delimiter: r.delimiter,
    displayName: r.display_name,
    role: r.role as FolderRole,
    selectable: r.selectable === 1,
    sortOrder: r.sort_order,
    unreadCount: r.unread_count,
    uidValidity: r.uid_validity,
    uidNext: r.uid_next,
    highestModseq: r.highest_modseq,
    lowUid: r.low_uid,
    highUid: r.high_uid,
    complete: r.complete === 1,
    firstSyncDone: r.first_sync_done === 1,
    lastSyncedAt: r.last_synced_at,
  }
}

function addresses(json: string): Address[] {
  try {
    const value: unknown = JSON.parse(json)
    return Array.isArray(value) ? (value as Address[]) : []
  } catch {
    return []
  }
}

function messageRow(r: MessageRecord): MessageRow {
  return {
    id: r.id,
    accountId: r.account_id,
    userId: r.user_id,
    folderId: r.folder_id,
    uid: r.uid,
    messageId: r.message_id,
    threadId: r.thread_id,
    from: { name: r.from_name, email: r.from_email },
    to: addresses(r.to_json),
    cc: addresses(r.cc_json),
    replyTo: addresses(r.reply_to_json),
    subject: r.subject,
    snippet: r.snippet,
    date: r.date,
    seen: r.seen === 1,
    flagged: r.flagged === 1,
    answered: r.answered === 1,
    size: r.size,
    hasAttachments: r.has_attachments === 1,
  }
}

const PROGRESS_COLUMNS: Record<keyof SyncProgress, string> = {
  uidValidity: 'uid_validity',
  uidNext: 'uid_next',
  highestModseq: 'highest_modseq',
  lowUid: 'low_uid',
  highUid: 'high_uid',
  complete: 'complete',
  firstSyncDone: 'first_sync_done',
  lastSyncedAt: 'last_synced_at',
}

function writeProgress(db: Sqlite.Database, folderId: string, progress: Partial<SyncProgress>): void {
  const entries = Object.entries(progress).filter(([, value]) => value !== undefined) as Array<[keyof SyncProgress, unknown]>
  if (!entries.length) return
  const sets = entries.map(([key]) => `${PROGRESS_COLUMNS[key]} = ?`).join(', ')
  const values = entries.map(([, value]) => (typeof value === 'boolean' ? (value ? 1 : 0) : value))
  db.prepare(`UPDATE mail_folders SET ${sets} WHERE id = ?`).run(...values, folderId)
}

function recountUnread(db: Sqlite.Database, folderId: string): void {
  db.prepare('UPDATE mail_folders SET unread_count = (SELECT count(*) FROM mail_messages WHERE folder_id = ? AND seen = 0) WHERE id = ?').run(folderId, folderId)
}

/** A free-text needle as an FTS5 trigram query (each word a quoted phrase), or null when too short for trigrams. */
function trigramQuery(text: string): string | null {
  const words = text.trim().split(/\s+/).filter(Boolean)
  if (!words.length || words.some((w) => [...w].length < 3)) return null
  return words.map((w) => `"${w.replace(/"/g, '""')}"`).join(' AND ')
}

/** The statements a chunk of new mail runs, prepared once for the writing connection. */
function chunkStatements(db: Sqlite.Database) {
  return {
    db,
    exists: db.prepare('SELECT 1 FROM mail_messages WHERE folder_id = ? AND uid = ?').pluck(),
    findThread: db.prepare('SELECT thread_id FROM mail_thread_refs WHERE account_id = ? AND message_id = ?').pluck(),
    noteRef: db.prepare('INSERT OR IGNORE INTO mail_thread_refs (account_id, message_id, thread_id) VALUES (?, ?, ?)'),
    threadMessageIds: db.prepare('SELECT id FROM mail_messages WHERE thread_id = ?').pluck(),
    mergeMessages: db.prepare('UPDATE mail_messages SET thread_id = ? WHERE thread_id = ?'),
    mergeRefs: db.prepare('UPDATE mail_thread_refs SET thread_id = ? WHERE account_id = ? AND thread_id = ?'),
    byId: db.prepare('SELECT * FROM mail_messages WHERE id = ?'),
    insert: db.prepare(`INSERT INTO mail_messages (id, account_id, user_id, folder_id, uid, message_id, thread_id, from_name, from_email,
      to_json, cc_json, reply_to_json, subject, snippet, date, seen, flagged, answered, size, has_attachments)
      VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`),
    contact: db.prepare(`INSERT INTO mail_contacts (user_id, email_key, email, name, count, last) VALUES (?, ?, ?, ?, 1, ?)
      ON CONFLICT (user_id, email_key) DO UPDATE SET count = count + 1,
        name = CASE WHEN excluded.last >= last AND excluded.name != '' THEN excluded.name WHEN name = '' THEN excluded.name ELSE name END,
        last = max(last, excluded.last)`),
  }
}

export class SqliteMailStore implements MailStore {
  private prepared: ReturnType<typeof chunkStatements> | undefined
  constructor(private readonly db: MailDatabase) {}

  async folder(id: string): Promise<FolderRow | undefined> {
    const r = this.db.read((db) => db.prepare('SELECT * FROM mail_folders WHERE id = ?').get(id) as FolderRecord | undefined)
    return r && folderRow(r)
  }

  async accountFolders(accountId: string): Promise<FolderRow[]> {
    return this.db.read((db) => (db.prepare('SELECT * FROM mail_folders WHERE account_id = ? ORDER BY sort_order, name').all(accountId) as FolderRecord[]).map(folderRow))
  }

  async userFolders(userId: string): Promise<FolderRow[]> {
    return this.db.read((db) =>
      (db.prepare('SELECT * FROM mail_folders WHERE user_id = ? ORDER BY account_id, sort_order, name').all(userId) as FolderRecord[]).map(folderRow),
    )
  }

  async saveFolders(accountId: string, userId: string, folders: FolderShape[]) {
    return this.db.write((db) => {
      const held = new Map((db.prepare('SELECT * FROM mail_folders WHERE account_id = ?').all(accountId) as FolderRecord[]).map((r) => [r.name, r]))
      let changed = false
      const insert = db.prepare(
        'INSERT INTO mail_folders (id, account_id, user_id, name, delimiter, display_name, role, selectable, sort_order) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)',
      )
      const update = db.prepare('UPDATE mail_folders SET delimiter = ?, display_name = ?, role = ?, selectable = ?, sort_order = ? WHERE id = ?')
      for (const f of folders) {
        const old = held.get(f.name)
        held.delete(f.name)
        if (!old) {
          insert.run(newId('f'), accountId, userId, f.name, f.delimiter, f.displayName, f.role, f.selectable ? 1 : 0, f.sortOrder)
          changed = true
        } else if (old.delimiter !== f.delimiter || old.display_name !== f.displayName || old.role !== f.role || old.selectable !== (f.selectable ? 1 : 0) || old.sort_order !== f.sortOrder) {
          update.run(f.delimiter, f.displayName, f.role, f.selectable ? 1 : 0, f.sortOrder, old.id)
          changed = true
        }
      }
      const removedMessageIds: string[] = []
      for (const gone of held.values()) {
        removedMessageIds.push(...(db.prepare('SELECT id FROM mail_messages WHERE folder_id = ?').pluck().all(gone.id) as string[]))
        db.prepare('DELETE FROM mail_messages WHERE folder_id = ?').run(gone.id)
        db.prepare('DELETE FROM mail_folders WHERE id = ?').run(gone.id)
        changed = true
      }
      return { changed, removedMessageIds }
    })
  }

  async renameFolder(id: string, name: string, displayName: string): Promise<void> {
    this.db.write((db) => {
      const folder = db.prepare('SELECT * FROM mail_folders WHERE id = ?').get(id) as FolderRecord | undefined
      if (!folder) return
      const prefix = folder.name + folder.delimiter
      const children = db.prepare('SELECT id, name FROM mail_folders WHERE account_id = ? AND substr(name, 1, ?) = ?').all(folder.account_id, prefix.length, prefix) as Array<{ id: string; name: string }>
      for (const child of children) db.prepare('UPDATE mail_folders SET name = ? WHERE id = ?').run(name + folder.delimiter + child.name.slice(prefix.length), child.id)
      db.prepare('UPDATE mail_folders SET name = ?, display_name = ? WHERE id = ?').run(name, displayName, id)
    })
  }

  async storeMessages(folderId: string, messages: IncomingMessage[], progress: Partial<SyncProgress>): Promise<MessageRow[]> {
    return (await this.storeChunk(folderId, messages, progress)).added
  }

  async storeChunk(folderId: string, messages: IncomingMessage[], progress: Partial<SyncProgress>): Promise<{ added: MessageRow[]; rethreaded: MessageRow[] }> {
    return this.db.write((db) => {
      const folder = db.prepare('SELECT * FROM mail_folders WHERE id = ?').get(folderId) as FolderRecord | undefined
      if (!folder) return { added: [], rethreaded: [] }
      if (this.prepared?.db !== db) this.prepared = chunkStatements(db)
      const s = this.prepared
      const added: MessageRow[] = []
      const rethreadedIds = new Set<string>()
      for (const m of messages) {
        if (s.exists.get(folderId, m.uid)) continue
        const keys = [...new Set([m.messageId, ...m.references].filter(Boolean))]
        // Every conversation this message links: its own (a reply that came first named it), its
        // parents' and ancestors'. The oldest known reference's conversation absorbs the others.
        const found: string[] = []
        for (const key of [...keys.slice(1), keys[0]]) {
          if (key === undefined) continue
          const thread = s.findThread.get(folder.account_id, key) as string | undefined
          if (thread && !found.includes(thread)) found.push(thread)
        }
        const threadId = found[0] ?? newId('t')
        for (const other of found.slice(1)) {
          for (const id of s.threadMessageIds.all(other) as string[]) rethreadedIds.add(id)
          s.mergeMessages.run(threadId, other)
          s.mergeRefs.run(threadId, folder.account_id, other)
          for (const row of added) if (row.threadId === other) row.threadId = threadId
        }
        for (const key of keys) s.noteRef.run(folder.account_id, key, threadId)
        const id = newId('m')
        s.insert.run(id, folder.account_id, folder.user_id, folderId, m.uid, m.messageId, threadId, m.from.name, m.from.email, JSON.stringify(m.to), JSON.stringify(m.cc),
          JSON.stringify(m.replyTo), m.subject, m.snippet, m.date, m.seen ? 1 : 0, m.flagged ? 1 : 0, m.answered ? 1 : 0, m.size, m.hasAttachments ? 1 : 0)
        for (const a of [m.from, ...m.to, ...m.cc]) {
          const key = normalize(a.email)
          if (key) s.contact.run(folder.user_id, key, a.email.trim(), a.name, m.date)
        }
        added.push({ ...m, id, accountId: folder.account_id, userId: folder.user_id, folderId, threadId })
      }
      writeProgress(db, folderId, progress)
      if (added.length) recountUnread(db, folderId)
      const fresh = new Set(added.map((r) => r.id))
      const rethreaded = [...rethreadedIds].filter((id) => !fresh.has(id)).map((id) => messageRow(s.byId.get(id) as MessageRecord))
      return { added, rethreaded }
    })
  }

  async updateFlags(folderId: string, flags: FlagState[], progress: Partial<SyncProgress> = {}): Promise<MessageRow[]> {
    return this.db.write((db) => {
      const get = db.prepare('SELECT * FROM mail_messages WHERE folder_id = ? AND uid = ?')
      const set = db.prepare('UPDATE mail_messages SET seen = ?, flagged = ?, answered = ? WHERE id = ?')
      const changed: MessageRow[] = []
      for (const f of flags) {
        const r = get.get(folderId, f.uid) as MessageRecord | undefined
        if (!r) continue
        if (r.seen === (f.seen ? 1 : 0) && r.flagged === (f.flagged ? 1 : 0) && r.answered === (f.answered ? 1 : 0)) continue
        set.run(f.seen ? 1 : 0, f.flagged ? 1 : 0, f.answered ? 1 : 0, r.id)
        changed.push({ ...messageRow(r), seen: f.seen, flagged: f.flagged, answered: f.answered })
      }
      writeProgress(db, folderId, progress)
      if (changed.length) recountUnread(db, folderId)
      return changed
    })
  }

  async removeUids(folderId: string, uids: number[], progress: Partial<SyncProgress> = {}): Promise<string[]> {
    return this.db.write((db) => {
      const find = db.prepare('SELECT id FROM mail_messages WHERE folder_id = ? AND uid = ?').pluck()
      const remove = db.prepare('DELETE FROM mail_messages WHERE id = ?')
      const ids: string[] = []
      for (const uid of uids) {
        const id = find.get(folderId, uid) as string | undefined
        if (!id) continue
        remove.run(id)
        ids.push(id)
      }
      writeProgress(db, folderId, progress)
      if (ids.length) recountUnread(db, folderId)
      return ids
    })
  }

  async moveMessages(ids: string[], toFolderId: string, newUids: Map<string, number>): Promise<MessageRow[]> {
    return this.db.write((db) => {
      const get = db.prepare('SELECT * FROM mail_messages WHERE id = ?')
      const move = db.prepare('UPDATE mail_messages SET folder_id = ?, uid = ? WHERE id = ?')
      const taken = db.prepare('SELECT 1 FROM mail_messages WHERE folder_id = ? AND uid = ?').pluck()
      const touched = new Set<string>([toFolderId])
      const moved: MessageRow[] = []
      for (const id of ids) {
        const r = get.get(id) as MessageRecord | undefined
        const uid = newUids.get(id)
        if (!r || uid === undefined) continue
        // The destination's sync may have fetched it already under its new UID: keep that copy.
        if (taken.get(toFolderId, uid)) {
          db.prepare('DELETE FROM mail_messages WHERE id = ?').run(id)
        } else {
          move.run(toFolderId, uid, id)
          moved.push({ ...messageRow(r), folderId: toFolderId, uid })
        }
        touched.add(r.folder_id)
      }
      for (const folderId of touched) recountUnread(db, folderId)
      return moved
    })
  }

  async setProgress(folderId: string, progress: Partial<SyncProgress>): Promise<void> {
    this.db.write((db) => writeProgress(db, folderId, progress))
  }

  async uids(folderId: string): Promise<number[]> {
    return this.db.read((db) => db.prepare('SELECT uid FROM mail_messages WHERE folder_id = ? ORDER BY uid').pluck().all(folderId) as number[])
  }

  async rebase(folderId: string, newUids: Map<string, number>, removed: string[], progress: Partial<SyncProgress>): Promise<void> {
    this.db.write((db) => {
      const remove = db.prepare('DELETE FROM mail_messages WHERE id = ?')
      for (const id of removed) remove.run(id)
      // Two steps, so that a UID given to another message in the new numbering never collides.
      const park = db.prepare('UPDATE mail_messages SET uid = -uid - 1 WHERE id = ?')
      const set = db.prepare('UPDATE mail_messages SET uid = ? WHERE id = ?')
      for (const id of newUids.keys()) park.run(id)
      for (const [id, uid] of newUids) set.run(uid, id)
      writeProgress(db, folderId, progress)
      recountUnread(db, folderId)
    })
  }

  async messagesOf(folderId: string): Promise<MessageRow[]> {
    return this.db.read((db) => (db.prepare('SELECT * FROM mail_messages WHERE folder_id = ? ORDER BY uid').all(folderId) as MessageRecord[]).map(messageRow))
  }

  async message(id: string): Promise<MessageRow | undefined> {
    const r = this.db.read((db) => db.prepare('SELECT * FROM mail_messages WHERE id = ?').get(id) as MessageRecord | undefined)
    return r && messageRow(r)
  }

  async messages(ids: string[]): Promise<MessageRow[]> {
    if (!ids.length) return []
    return this.db.read((db) => {
      const get = db.prepare('SELECT * FROM mail_messages WHERE id = ?')
      return ids.map((id) => get.get(id) as MessageRecord | undefined).filter((r): r is MessageRecord => r !== undefined).map(messageRow)
    })
  }

  async page(query: PageQuery): Promise<MessageRow[]> {
    if (query.folderIds.length <= 1) return this.folderPage(query)
    // One index walk per folder, merged: SQLite would otherwise sort every row after the cursor.
    const pages = await Promise.all(query.folderIds.map((id) => this.folderPage({ ...query, folderIds: [id] })))
    return pages
      .flat()
      .sort((a, b) => b.date - a.date || (a.id < b.id ? 1 : a.id > b.id ? -1 : 0))
      .slice(0, query.limit)
  }

  private async folderPage(query: PageQuery): Promise<MessageRow[]> {
    if (!query.folderIds.length) return []
    const where: string[] = ['m.folder_id = ?']
    const values: unknown[] = [query.folderIds[0]]
    if (query.after) {
      // A row value, so that SQLite walks the (folder, date, id) index from the cursor on.
      where.push('(m.date, m.id) < (?, ?)')
      values.push(query.after.date, query.after.id)
    }
    if (query.unread) where.push('m.seen = 0')
    if (query.flagged) where.push('m.flagged = 1')
    const text = query.text?.trim()
    if (text) {
      const fts = trigramQuery(text)
      if (fts) {
        where.push('m.rowid IN (SELECT rowid FROM mail_search WHERE mail_search MATCH ?)')
        values.push(fts)
      } else {
        const like = `%${text.toLowerCase().replace(/[\\%_]/g, (c) => '\\' + c)}%`
        where.push("(lower(m.subject) LIKE ? ESCAPE '\\' OR lower(m.from_name) LIKE ? ESCAPE '\\' OR lower(m.from_email) LIKE ? ESCAPE '\\' OR lower(m.snippet) LIKE ? ESCAPE '\\')")
        values.push(like, like, like, like)
      }
    }
    values.push(query.limit)
    return this.db.read((db) =>
      (db.prepare(`SELECT m.* FROM mail_messages m WHERE ${where.join(' AND ')} ORDER BY m.date DESC, m.id DESC LIMIT ?`).all(...values) as MessageRecord[]).map(messageRow),
    )
  }

  async threadMembers(threadId: string): Promise<MessageRow[]> {
    return this.db.read((db) => (db.prepare('SELECT * FROM mail_messages WHERE thread_id = ? ORDER BY date DESC, id DESC').all(threadId) as MessageRecord[]).map(messageRow))
  }

  async body(messageId: string): Promise<StoredBody | undefined> {
    return this.db.read((db) => {
      const body = db.prepare('SELECT html, text FROM mail_bodies WHERE message_id = ?').get(messageId) as { html: string; text: string } | undefined
      if (!body) return undefined
      const parts = db
        .prepare('SELECT part, filename, content_type, inline, content_id, length(data) AS size FROM mail_parts WHERE message_id = ? ORDER BY rowid')
        .all(messageId) as Array<{ part: string; filename: string; content_type: string; inline: number; content_id: string; size: number }>
      return { ...body, parts: parts.map((p) => ({ part: p.part, filename: p.filename, contentType: p.content_type, inline: p.inline === 1, contentId: p.content_id, size: p.size })) }
    })
  }

  async saveBody(messageId: string, body: { html: string; text: string }, parts: Array<StoredPart & { data: Buffer }>): Promise<void> {
    this.db.write((db) => {
      if (!db.prepare('SELECT 1 FROM mail_messages WHERE id = ?').get(messageId)) return
      db.prepare('INSERT OR REPLACE INTO mail_bodies (message_id, html, text) VALUES (?, ?, ?)').run(messageId, body.html, body.text)
      db.prepare('DELETE FROM mail_parts WHERE message_id = ?').run(messageId)
      const insert = db.prepare('INSERT INTO mail_parts (message_id, part, filename, content_type, inline, content_id, data) VALUES (?, ?, ?, ?, ?, ?, ?)')
      for (const p of parts) insert.run(messageId, p.part, p.filename, p.contentType, p.inline ? 1 : 0, p.contentId, p.data)
    })
  }

  async part(messageId: string, part: string) {
    const r = this.db.read(
      (db) =>
        db.prepare('SELECT part, filename, content_type, inline, content_id, data FROM mail_parts WHERE message_id = ? AND part = ?').get(messageId, part) as
          | { part: string; filename: string; content_type: string; inline: number; content_id: string; data: Buffer }
          | undefined,
    )
    return r && { part: r.part, filename: r.filename, contentType: r.content_type, inline: r.inline === 1, contentId: r.content_id, size: r.data.length, data: r.data }
  }

  async searchContacts(userId: string, q: string, limit: number, own: string[]): Promise<Contact[]> {
    const needle = q.trim().toLowerCase()
    const mine = new Set(own.map(normalize))
    return this.db.read((db) => {
      const rows = db
        .prepare(
          `SELECT name, email, email_key FROM mail_contacts WHERE user_id = ?
           AND (? = '' OR email_key LIKE ? ESCAPE '\\' OR lower(name) LIKE ? ESCAPE '\\' OR lower(name) LIKE ? ESCAPE '\\' OR email_key LIKE ? ESCAPE '\\')
           ORDER BY count DESC, last DESC, email LIMIT ?`,
        )
        .all(userId, needle, `${escapeLike(needle)}%`, `${escapeLike(needle)}%`, `% ${escapeLike(needle)}%`, `%${escapeLike(needle)}%`, limit + mine.size) as Array<{ name: string; email: string; email_key: string }>
      return rows.filter((r) => !mine.has(r.email_key)).slice(0, limit).map((r) => ({ name: r.name, email: r.email }))
    })
  }

  async dropAccount(accountId: string): Promise<void> {
    this.db.write((db) => {
      db.prepare('DELETE FROM mail_messages WHERE account_id = ?').run(accountId)
      db.prepare('DELETE FROM mail_folders WHERE account_id = ?').run(accountId)
      db.prepare('DELETE FROM mail_thread_refs WHERE account_id = ?').run(accountId)
    })
  }
}

function escapeLike(text: string): string {
  return text.replace(/[\\%_]/g, (c) => '\\' + c)
}
