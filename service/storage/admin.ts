// What the operators' console reads: counts and pages computed by the database, never by loading every
// row. Interface and SQLite form.
import type { Database } from './database.ts'

export interface UserRow {
  id: string
  email: string
  displayName: string
  emailVerified: boolean
  isAdmin: boolean
  accounts: number
  paused: number
  syncErrors: number
  sessions: number
  lastActiveAt: number | null
  createdAt: number
}

export interface AuditRow {
  seq: number
  type: string
  userId: string
  props: Record<string, unknown>
  createdAt: number
}

export interface MailboxUsage {
  messages: number
  messagesBytes: number
  bodiesBytes: number
}

export interface ErrorRow {
  id: string
  email: string
  provider: string
  authType: string
  imap: { host: string }
  syncError: string
  lastSyncedAt: number | null
}

export interface Figures {
  users: { total: number; verified: number; new30d: number; active1d: number; active7d: number; active30d: number }
  accounts: { total: number; running: number; errors: number; pausedByReason: Record<string, number>; byProvider: Record<string, number> }
  storage: { databaseBytes: number; messages: number; messagesBytes: number; bodies: number; bodiesBytes: number }
  signupsByDay: { day: string; count: number }[]
  funnel30d: Record<string, number>
}

export interface AdminStore {
  figures(now: number): Promise<Figures>
  /** Newest first; `before` is a creation time, `q` a piece of the address or the name. */
  users(q: string, before: number | null, limit: number): Promise<UserRow[]>
  /** The stored size of each given mailbox's mail. */
  usage(accountIds: string[]): Promise<Map<string, MailboxUsage>>
  /** Newest first, below `beforeSeq` when given. */
  auditEvents(filter: { type: string; userId: string; beforeSeq: number | null }, limit: number): Promise<AuditRow[]>
  /** Mailboxes whose synchronisation failed, the most recently synchronised first. */
  syncErrors(): Promise<ErrorRow[]>
  /** Marks the users with these addresses as operators; answers how many changed. */
  grantAdmin(emails: string[]): Promise<number>
}

const DAY_MS = 24 * 3600_000
/** What a stored message costs besides its text: the columns and indexes of its row. */
const ROW_BYTES = 400
/** Stored mail from the per-mailbox sums the database keeps as mail comes and goes (`mail_usage`). */
const USAGE_COLUMNS = `COALESCE(SUM(messages), 0) AS messages, COALESCE(SUM(${ROW_BYTES} * messages + text_chars), 0) AS messagesBytes,
  COALESCE(SUM(size_bytes), 0) AS bodiesBytes`

interface AuditRecord { seq: number; type: string; user_id: string; props: string; created_at: number }

const escapeLike = (text: string): string => text.replace(/[\\%_]/g, (c) => `\\${c}`)
/** The conditions given, joined; none is every row. */
const where = (conditions: string[]): string => conditions.filter(Boolean).join(' AND ') || '1'

export class SqliteAdminStore implements AdminStore {
  constructor(private readonly db: Database) {}

  async figures(now: number): Promise<Figures> {
    return this.db.read((db) => {
      const since30 = now - 30 * DAY_MS
      const users = db.prepare(`SELECT COUNT(*) AS total,
          COALESCE(SUM(email_verified), 0) AS verified,
          COALESCE(SUM(created_at >= @d30), 0) AS new30d,
          COALESCE(SUM(last_active_at >= @d1), 0) AS active1d,
          COALESCE(SUM(last_active_at >= @d7), 0) AS active7d,
          COALESCE(SUM(last_active_at >= @d30), 0) AS active30d
        FROM users`).get({ d1: now - DAY_MS, d7: now - 7 * DAY_MS, d30: since30 }) as Figures['users']
      // One pass over the status index gives the totals and the paused mailboxes by reason.
      const accounts = { total: 0, running: 0, errors: 0 }
      const pausedByReason: Record<string, number> = {}
      for (const r of db.prepare('SELECT sync_status AS status, paused_reason AS reason, COUNT(*) AS n FROM accounts GROUP BY sync_status, paused_reason')
        .all() as { status: string; reason: string; n: number }[]) {
        accounts.total += r.n
        if (r.status === 'error') accounts.errors += r.n
        else if (r.status !== 'paused') accounts.running += r.n
        else pausedByReason[r.reason || 'admin'] = (pausedByReason[r.reason || 'admin'] ?? 0) + r.n
      }
      const byProvider: Record<string, number> = {}
      for (const r of db.prepare('SELECT provider, COUNT(*) AS n FROM accounts GROUP BY provider').all() as { provider: string; n: number }[]) {
        const key = r.provider === 'custom' ? '' : r.provider
        byProvider[key] = (byProvider[key] ?? 0) + r.n
      }
      const mail = db.prepare(`SELECT ${USAGE_COLUMNS} FROM mail_usage`).get() as MailboxUsage
      const pageSize = db.pragma('page_size', { simple: true }) as number
      const pageCount = db.pragma('page_count', { simple: true }) as number
      const signupsByDay = db.prepare(`SELECT strftime('%Y-%m-%d', created_at / 1000, 'unixepoch') AS day, COUNT(*) AS count
          FROM users WHERE created_at >= ? GROUP BY day ORDER BY day`).all(since30) as { day: string; count: number }[]
      const funnel30d: Record<string, number> = {}
      // The types present, each found with one seek (a skip over the index), then each one's month counted
      // from its own range of the index.
      for (const r of db.prepare(`WITH RECURSIVE kinds(type) AS (
            SELECT MIN(type) FROM audit_events
            UNION ALL SELECT (SELECT MIN(type) FROM audit_events WHERE type > kinds.type) FROM kinds WHERE kinds.type IS NOT NULL)
          SELECT type, (SELECT COUNT(*) FROM audit_events INDEXED BY audit_events_by_type_time WHERE type = kinds.type AND created_at >= ?) AS n
          FROM kinds WHERE type IS NOT NULL`).all(since30) as { type: string; n: number }[]) {
        if (r.n > 0) funnel30d[r.type] = r.n
      }
      return {
        users,
        accounts: { ...accounts, pausedByReason, byProvider },
        storage: { databaseBytes: pageSize * pageCount, messages: mail.messages, messagesBytes: mail.messagesBytes, bodies: mail.messages, bodiesBytes: mail.bodiesBytes },
        signupsByDay,
        funnel30d,
      }
    })
  }

  async users(q: string, before: number | null, limit: number): Promise<UserRow[]> {
    const needle = q.trim().toLowerCase()
    // Only the conditions asked for, so a page further down starts at its place in the index.
    const conditions = [before === null ? '' : 'u.created_at < @before',
      needle ? `(u.email LIKE @like ESCAPE '\\' OR lower(u.display_name) LIKE @like ESCAPE '\\')` : '']
    const rows = this.db.read((db) =>
      db.prepare(`SELECT u.id, u.email, u.display_name, u.email_verified, u.is_admin, u.last_active_at, u.created_at,
          (SELECT COUNT(*) FROM accounts a WHERE a.user_id = u.id) AS accounts,
          (SELECT COUNT(*) FROM accounts a WHERE a.user_id = u.id AND a.sync_status = 'paused') AS paused,
          (SELECT COUNT(*) FROM accounts a WHERE a.user_id = u.id AND a.sync_status = 'error') AS sync_errors,
          (SELECT COUNT(*) FROM sessions s WHERE s.user_id = u.id) AS sessions
        FROM users u WHERE ${where(conditions)}
        ORDER BY u.created_at DESC, u.id DESC LIMIT @limit`)
        .all({ ...(before === null ? {} : { before }), ...(needle ? { like: `%${escapeLike(needle)}%` } : {}), limit }),
    ) as { id: string; email: string; display_name: string; email_verified: number; is_admin: number; last_active_at: number | null; created_at: number; accounts: number; paused: number; sync_errors: number; sessions: number }[]
    return rows.map((r) => ({
      id: r.id,
      email: r.email,
      displayName: r.display_name,
      emailVerified: r.email_verified === 1,
      isAdmin: r.is_admin === 1,
      accounts: r.accounts,
      paused: r.paused,
      syncErrors: r.sync_errors,
      sessions: r.sessions,
      lastActiveAt: r.last_active_at,
      createdAt: r.created_at,
    }))
  }

  async usage(accountIds: string[]): Promise<Map<string, MailboxUsage>> {
    const found = new Map<string, MailboxUsage>()
    if (!accountIds.length) return found
    const rows = this.db.read((db) => db.prepare(`SELECT account_id, ${USAGE_COLUMNS} FROM mail_usage
        WHERE account_id IN (SELECT value FROM json_each(?)) GROUP BY account_id`).all(JSON.stringify(accountIds))) as (MailboxUsage & { account_id: string })[]
    for (const { account_id: id, ...usage } of rows) found.set(id, usage)
    return found
  }

  async auditEvents(filter: { type: string; userId: string; beforeSeq: number | null }, limit: number): Promise<AuditRow[]> {
    // Only the filters asked for: each one asked for is then a range of its index (by type, by user, by sequence).
    const params: Record<string, string | number> = {}
    const conditions: string[] = []
    for (const [condition, name, value] of [['seq < @before', 'before', filter.beforeSeq], ['type = @type', 'type', filter.type], ['user_id = @user', 'user', filter.userId]] as const) {
      if (value === null || value === '') continue
      conditions.push(condition)
      params[name] = value
    }
    const rows = this.db.read((db) =>
      db.prepare(`SELECT seq, type, user_id, props, created_at FROM audit_events WHERE ${where(conditions)}
        ORDER BY seq DESC LIMIT @limit`).all({ ...params, limit }),
    ) as AuditRecord[]
    return rows.map((r) => ({ seq: r.seq, type: r.type, userId: r.user_id, props: JSON.parse(r.props) as Record<string, unknown>, createdAt: r.created_at }))
  }

  async syncErrors(): Promise<ErrorRow[]> {
    const rows = this.db.read((db) =>
      db.prepare(`SELECT id, email, provider, auth_type, imap_host, sync_error, last_synced_at FROM accounts INDEXED BY accounts_in_error
        WHERE sync_status = 'error' ORDER BY last_synced_at DESC, id`).all(),
    ) as { id: string; email: string; provider: string; auth_type: string; imap_host: string; sync_error: string; last_synced_at: number | null }[]
    return rows.map((r) => ({ id: r.id, email: r.email, provider: r.provider, authType: r.auth_type, imap: { host: r.imap_host }, syncError: r.sync_error, lastSyncedAt: r.last_synced_at }))
  }

  async grantAdmin(emails: string[]): Promise<number> {
    if (!emails.length) return 0
    return this.db.write((db) => {
      const statement = db.prepare('UPDATE users SET is_admin = 1 WHERE email = ? AND is_admin = 0')
      return emails.reduce((n, email) => n + statement.run(email).changes, 0)
    })
  }
}
