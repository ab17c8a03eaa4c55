// Users, sessions, confirmation codes and link tokens: the storage interface and its SQLite form.
// Every method answers a Promise so that another database can stand behind the same interface.
import { DEFAULT_SETTINGS, type Settings } from '../../contract/records.ts'
import type { Database } from './database.ts'

export { DEFAULT_SETTINGS, type Settings } from '../../contract/records.ts'

export interface User {
  id: string
  /** trimmed and lower-cased */
  email: string
  displayName: string
  emailVerified: boolean
  isAdmin: boolean
  /** "scrypt$N$r$p$salt$key"; null for a user who can only reset the password */
  passwordHash: string | null
  settings: Settings
  createdAt: number
  lastActiveAt: number | null
}

export interface Session {
  id: string
  userId: string
  /** SHA-256 of the bearer token */
  tokenHash: string
  deviceName: string
  platform: string
  createdAt: number
  lastSeenAt: number
}

export interface PendingCode {
  codeHash: string
  expiresAt: number
  attempts: number
  sentAt: number
}

export type LinkKind = 'verify' | 'reset'

export type UserChanges = Partial<Pick<User, 'displayName' | 'emailVerified' | 'passwordHash' | 'lastActiveAt'>> & {
  /** settings without mutedSenders, which change through `setMutedSenders` */
  settings?: Omit<Settings, 'mutedSenders'>
}

export interface UserStore {
  /** false when the address already has a user */
  createUser(user: User): Promise<boolean>
  userById(id: string): Promise<User | null>
  userByEmail(email: string): Promise<User | null>
  updateUser(id: string, changes: UserChanges): Promise<void>
  setMutedSenders(userId: string, emails: string[]): Promise<void>
  /** Removes the user with everything that belongs to them (sessions, codes, mailboxes, events). */
  deleteUser(id: string): Promise<void>

  createSession(session: Session): Promise<void>
  sessionByTokenHash(tokenHash: string): Promise<{ user: User; session: Session } | null>
  touchSession(sessionId: string, userId: string, at: number): Promise<void>
  userSessions(userId: string): Promise<Session[]>
  /** Ends the given sessions of the user (all when `keep` is not given, all but `keep` otherwise); answers the ids ended. */
  endSessions(userId: string, which: { ids?: string[]; keep?: string }): Promise<string[]>

  putCode(userId: string, code: PendingCode): Promise<void>
  code(userId: string): Promise<PendingCode | null>
  countCodeAttempt(userId: string): Promise<void>
  deleteCode(userId: string): Promise<void>

  putLinkToken(tokenHash: string, kind: LinkKind, userId: string, expiresAt: number): Promise<void>
  linkToken(tokenHash: string): Promise<{ kind: LinkKind; userId: string; expiresAt: number } | null>
  /** Removes the token; true when it was there (so only one use of a link succeeds). */
  takeLinkToken(tokenHash: string): Promise<boolean>

  recordServiceMail(kind: string, to: string, at: number): Promise<void>
  countServiceMail(kind: string, to: string, since: number): Promise<number>
}

interface UserRow {
  id: string
  email: string
  display_name: string
  email_verified: number
  is_admin: number
  password_hash: string | null
  settings: string
  created_at: number
  last_active_at: number | null
}

interface SessionRow {
  id: string
  user_id: string
  token_hash: string
  device_name: string
  platform: string
  created_at: number
  last_seen_at: number
}

const sessionOf = (row: SessionRow): Session => ({
  id: row.id,
  userId: row.user_id,
  tokenHash: row.token_hash,
  deviceName: row.device_name,
  platform: row.platform,
  createdAt: row.created_at,
  lastSeenAt: row.last_seen_at,
})

export class SqliteUserStore implements UserStore {
  constructor(private readonly db: Database) {}

  private userOf(row: UserRow | undefined): User | null {
    if (!row) return null
    const muted = this.db.read((db) => db.prepare('SELECT email FROM muted_senders WHERE user_id = ? ORDER BY rowid').pluck().all(row.id) as string[])
    let stored: Partial<Settings> = {}
    try {
      stored = JSON.parse(row.settings) as Partial<Settings>
    } catch {
      stored = {}
    }
    return {
      id: row.id,
      email: row.email,
      displayName: row.display_name,
      emailVerified: row.email_verified === 1,
      isAdmin: row.is_admin === 1,
      passwordHash: row.password_hash,
      settings: { ...DEFAULT_SETTINGS, ...stored, mutedSenders: muted },
      createdAt: row.created_at,
      lastActiveAt: row.last_active_at,
    }
  }

  async createUser(user: User): Promise<boolean> {
    return this.db.write((db) => {
      const { mutedSenders, ...settings } = user.settings
      const inserted = db
        .prepare(`INSERT INTO users (id, email, display_name, email_verified, is_admin, password_hash, settings, created_at, last_active_at)
          VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (email) DO NOTHING`)
        .run(user.id, user.email, user.displayName, user.emailVerified ? 1 : 0, user.isAdmin ? 1 : 0, user.passwordHash,
          JSON.stringify(settings), user.createdAt, user.lastActiveAt)
      if (inserted.changes === 0) return false
      const add = db.prepare('INSERT OR IGNORE INTO muted_senders (user_id, email) VALUES (?, ?)')
      for (const email of mutedSenders) add.run(user.id, email)
      return true
    })
  }

  async userById(id: string): Promise<User | null> {
    return this.userOf(this.db.read((db) => db.prepare('SELECT * FROM users WHERE id = ?').get(id) as UserRow | undefined))
  }

  async userByEmail(email: string): Promise<User | null> {
    return this.userOf(this.db.read((db) => db.prepare('SELECT * FROM users WHERE email = ?').get(email) as UserRow | undefined))
  }

  async updateUser(id: string, changes: UserChanges): Promise<void> {
    const columns: [string, unknown][] = []
    if (changes.displayName !== undefined) columns.push(['display_name', changes.displayName])
    if (changes.emailVerified !== undefined) columns.push(['email_verified', changes.emailVerified ? 1 : 0])
    if (changes.passwordHash !== undefined) columns.push(['password_hash', changes.passwordHash])
    if (changes.lastActiveAt !== undefined) columns.push(['last_active_at', changes.lastActiveAt])
    if (changes.settings !== undefined) columns.push(['settings', JSON.stringify(changes.settings)])
    if (!columns.length) return
    this.db.write((db) =>
      db.prepare(`UPDATE users SET ${columns.map(([name]) => `${name} = ?`).join(', ')} WHERE id = ?`).run(...columns.map(([, v]) => v), id),
    )
  }

  async setMutedSenders(userId: string, emails: string[]): Promise<void> {
    this.db.write((db) => {
      db.prepare('DELETE FROM muted_senders WHERE user_id = ?').run(userId)
      const add = db.prepare('INSERT OR IGNORE INTO muted_senders (user_id, email) VALUES (?, ?)')
      for (const email of emails) add.run(userId, email)
    })
  }

  async deleteUser(id: string): Promise<void> {
    this.db.write((db) => db.prepare('DELETE FROM users WHERE id = ?').run(id))
  }

  async createSession(session: Session): Promise<void> {
    this.db.write((db) => {
      db.prepare(`INSERT INTO sessions (id, user_id, token_hash, device_name, platform, created_at, last_seen_at) VALUES (?, ?, ?, ?, ?, ?, ?)`)
        .run(session.id, session.userId, session.tokenHash, session.deviceName, session.platform, session.createdAt, session.lastSeenAt)
      db.prepare('UPDATE users SET last_active_at = ? WHERE id = ?').run(session.createdAt, session.userId)
    })
  }

  async sessionByTokenHash(tokenHash: string): Promise<{ user: User; session: Session } | null> {
    const row = this.db.read((db) => db.prepare('SELECT * FROM sessions WHERE token_hash = ?').get(tokenHash) as SessionRow | undefined)
    if (!row) return null
    const user = await this.userById(row.user_id)
    return user ? { user, session: sessionOf(row) } : null
  }

  async touchSession(sessionId: string, userId: string, at: number): Promise<void> {
    this.db.write((db) => {
      db.prepare('UPDATE sessions SET last_seen_at = ? WHERE id = ?').run(at, sessionId)
      db.prepare('UPDATE users SET last_active_at = ? WHERE id = ?').run(at, userId)
    })
  }

  async userSessions(userId: string): Promise<Session[]> {
    const rows = this.db.read((db) => db.prepare('SELECT * FROM sessions WHERE user_id = ? ORDER BY last_seen_at DESC, created_at DESC').all(userId) as SessionRow[])
    return rows.map(sessionOf)
  }

  async endSessions(userId: string, which: { ids?: string[]; keep?: string }): Promise<string[]> {
    return this.db.write((db) => {
      const ids = (db.prepare('SELECT id FROM sessions WHERE user_id = ?').pluck().all(userId) as string[])
        .filter((id) => (which.ids ? which.ids.includes(id) : id !== which.keep))
      const remove = db.prepare('DELETE FROM sessions WHERE id = ?')
      for (const id of ids) remove.run(id)
      return ids
    })
  }

  async putCode(userId: string, code: PendingCode): Promise<void> {
    this.db.write((db) =>
      db.prepare(`INSERT INTO verification_codes (user_id, code_hash, expires_at, attempts, sent_at) VALUES (?, ?, ?, ?, ?)
        ON CONFLICT (user_id) DO UPDATE SET code_hash = excluded.code_hash, expires_at = excluded.expires_at, attempts = excluded.attempts, sent_at = excluded.sent_at`)
        .run(userId, code.codeHash, code.expiresAt, code.attempts, code.sentAt),
    )
  }

  async code(userId: string): Promise<PendingCode | null> {
    const row = this.db.read((db) => db.prepare('SELECT code_hash, expires_at, attempts, sent_at FROM verification_codes WHERE user_id = ?').get(userId)) as
      | { code_hash: string; expires_at: number; attempts: number; sent_at: number }
      | undefined
    return row ? { codeHash: row.code_hash, expiresAt: row.expires_at, attempts: row.attempts, sentAt: row.sent_at } : null
  }

  async countCodeAttempt(userId: string): Promise<void> {
    this.db.write((db) => db.prepare('UPDATE verification_codes SET attempts = attempts + 1 WHERE user_id = ?').run(userId))
  }

  async deleteCode(userId: string): Promise<void> {
    this.db.write((db) => db.prepare('DELETE FROM verification_codes WHERE user_id = ?').run(userId))
  }

  async putLinkToken(tokenHash: string, kind: LinkKind, userId: string, expiresAt: number): Promise<void> {
    this.db.write((db) => {
      // Expired links are of no use to anybody: they go whenever a new one is made.
      db.prepare('DELETE FROM link_tokens WHERE expires_at < ?').run(Date.now())
      db.prepare('INSERT INTO link_tokens (token_hash, kind, user_id, expires_at) VALUES (?, ?, ?, ?)').run(tokenHash, kind, userId, expiresAt)
    })
  }

  async linkToken(tokenHash: string): Promise<{ kind: LinkKind; userId: string; expiresAt: number } | null> {
    const row = this.db.read((db) => db.prepare('SELECT kind, user_id, expires_at FROM link_tokens WHERE token_hash = ?').get(tokenHash)) as
      | { kind: LinkKind; user_id: string; expires_at: number }
      | undefined
    return row ? { kind: row.kind, userId: row.user_id, expiresAt: row.expires_at } : null
  }

  async takeLinkToken(tokenHash: string): Promise<boolean> {
    return this.db.write((db) => db.prepare('DELETE FROM link_tokens WHERE token_hash = ?').run(tokenHash).changes > 0)
  }

  async recordServiceMail(kind: string, to: string, at: number): Promise<void> {
    this.db.write((db) => {
      db.prepare('DELETE FROM service_mail WHERE created_at < ?').run(at - 7 * 24 * 3600_000)
      db.prepare('INSERT INTO service_mail (kind, to_address, created_at) VALUES (?, ?, ?)').run(kind, to, at)
    })
  }

  async countServiceMail(kind: string, to: string, since: number): Promise<number> {
    return this.db.read((db) =>
      db.prepare('SELECT count(*) FROM service_mail WHERE to_address = ? AND kind = ? AND created_at > ?').pluck().get(to, kind, since) as number,
    )
  }
}
