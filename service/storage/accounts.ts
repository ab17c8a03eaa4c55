// Mailboxes (accounts): the storage interface and its SQLite form. Credentials are stored as the sealed
// bytes the caller hands in; this layer never sees them in the clear.
import type { PausedReason, ServerSettings, SyncStatus } from '../../contract/records.ts'
import type { Database } from './database.ts'

export type { ServerSettings, SyncStatus } from '../../contract/records.ts'

export interface Account {
  id: string
  userId: string
  email: string
  displayName: string
  senderName: string
  color: string
  provider: string
  authType: 'password' | 'oauth2'
  syncStatus: SyncStatus
  syncError: string
  pausedReason: PausedReason
  lastSyncedAt: number | null
  imap: ServerSettings
  smtp: ServerSettings
  createdAt: number
}

export type AccountChanges = Partial<Pick<Account, 'displayName' | 'senderName' | 'color' | 'syncStatus' | 'syncError' | 'pausedReason' | 'lastSyncedAt'>>

export interface AccountStore {
  /** false when the user already has a mailbox with this address */
  createAccount(account: Account, credentials: Buffer): Promise<boolean>
  account(id: string): Promise<Account | null>
  userAccounts(userId: string): Promise<Account[]>
  /** every mailbox of every user, for starting their synchronisation */
  allAccounts(): Promise<Account[]>
  /** the account after the change, or null when it is gone */
  updateAccount(id: string, changes: AccountChanges): Promise<Account | null>
  credentials(id: string): Promise<Buffer | null>
  setCredentials(id: string, credentials: Buffer): Promise<void>
  /** Removes the mailbox and, through the schema, everything stored for it. */
  deleteAccount(id: string): Promise<void>
}

interface AccountRow {
  id: string
  user_id: string
  email: string
  display_name: string
  sender_name: string
  color: string
  provider: string
  auth_type: string
  sync_status: string
  sync_error: string
  paused_reason: string
  last_synced_at: number | null
  imap_host: string
  imap_port: number
  imap_security: string
  imap_username: string
  smtp_host: string
  smtp_port: number
  smtp_security: string
  smtp_username: string
  created_at: number
}

const COLUMNS = `id, user_id, email, display_name, sender_name, color, provider, auth_type, sync_status, sync_error, paused_reason,
  last_synced_at, imap_host, imap_port, imap_security, imap_username, smtp_host, smtp_port, smtp_security, smtp_username, created_at`

const accountOf = (row: AccountRow): Account => ({
  id: row.id,
  userId: row.user_id,
  email: row.email,
  displayName: row.display_name,
  senderName: row.sender_name,
  color: row.color,
  provider: row.provider,
  authType: row.auth_type === 'oauth2' ? 'oauth2' : 'password',
  syncStatus: row.sync_status as SyncStatus,
  syncError: row.sync_error,
  pausedReason: row.paused_reason as Account['pausedReason'],
  lastSyncedAt: row.last_synced_at,
  imap: { host: row.imap_host, port: row.imap_port, security: row.imap_security as ServerSettings['security'], username: row.imap_username },
  smtp: { host: row.smtp_host, port: row.smtp_port, security: row.smtp_security as ServerSettings['security'], username: row.smtp_username },
  createdAt: row.created_at,
})

const CHANGE_COLUMNS: Record<keyof AccountChanges, string> = {
  displayName: 'display_name',
  senderName: 'sender_name',
  color: 'color',
  syncStatus: 'sync_status',
  syncError: 'sync_error',
  pausedReason: 'paused_reason',
  lastSyncedAt: 'last_synced_at',
}

export class SqliteAccountStore implements AccountStore {
  constructor(private readonly db: Database) {}

  async createAccount(a: Account, credentials: Buffer): Promise<boolean> {
    return this.db.write((db) =>
      db.prepare(`INSERT INTO accounts (${COLUMNS}, email_key, credentials)
        VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (user_id, email_key) DO NOTHING`)
        .run(a.id, a.userId, a.email, a.displayName, a.senderName, a.color, a.provider, a.authType, a.syncStatus, a.syncError, a.pausedReason,
          a.lastSyncedAt, a.imap.host, a.imap.port, a.imap.security, a.imap.username, a.smtp.host, a.smtp.port, a.smtp.security, a.smtp.username,
          a.createdAt, a.email.trim().toLowerCase(), credentials).changes > 0,
    )
  }

  async account(id: string): Promise<Account | null> {
    const row = this.db.read((db) => db.prepare(`SELECT ${COLUMNS} FROM accounts WHERE id = ?`).get(id) as AccountRow | undefined)
    return row ? accountOf(row) : null
  }

  async userAccounts(userId: string): Promise<Account[]> {
    const rows = this.db.read((db) => db.prepare(`SELECT ${COLUMNS} FROM accounts WHERE user_id = ? ORDER BY created_at, rowid`).all(userId) as AccountRow[])
    return rows.map(accountOf)
  }

  async allAccounts(): Promise<Account[]> {
    const rows = this.db.read((db) => db.prepare(`SELECT ${COLUMNS} FROM accounts ORDER BY created_at, rowid`).all() as AccountRow[])
    return rows.map(accountOf)
  }

  async updateAccount(id: string, changes: AccountChanges): Promise<Account | null> {
    const entries = (Object.keys(changes) as (keyof AccountChanges)[]).filter((key) => changes[key] !== undefined)
    if (entries.length) {
      this.db.write((db) =>
        db.prepare(`UPDATE accounts SET ${entries.map((key) => `${CHANGE_COLUMNS[key]} = ?`).join(', ')} WHERE id = ?`)
          .run(...entries.map((key) => changes[key] ?? null), id),
      )
    }
    return this.account(id)
  }

  async credentials(id: string): Promise<Buffer | null> {
    return this.db.read((db) => (db.prepare('SELECT credentials FROM accounts WHERE id = ?').pluck().get(id) as Buffer | undefined) ?? null)
  }

  async setCredentials(id: string, credentials: Buffer): Promise<void> {
    this.db.write((db) => db.prepare('UPDATE accounts SET credentials = ? WHERE id = ?').run(credentials, id))
  }

  async deleteAccount(id: string): Promise<void> {
    this.db.write((db) => db.prepare('DELETE FROM accounts WHERE id = ?').run(id))
  }
}
