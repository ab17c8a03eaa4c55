// Push registrations, one per device and push address: the storage interface and its SQLite form.
// A registration goes with the session that made it (signing out) and with its user (deletion).
import type { PushKind } from '../../contract/records.ts'
import type { Database } from './database.ts'

export interface PushRegistration {
  kind: PushKind
  /** the endpoint URL for web push, the device token otherwise */
  key: string
  userId: string
  sessionId: string
  /** web push: the subscription as the browser gave it (endpoint and keys); null otherwise */
  subscription: unknown
  createdAt: number
}

export interface PushStore {
  /** Keeps the registration; one already made for the same address (by anybody) is replaced. */
  register(registration: PushRegistration): Promise<void>
  /** Withdraws the user's registration of this address; answers whether there was one. */
  withdraw(userId: string, kind: PushKind, key: string): Promise<boolean>
  /** Drops a registration its push service no longer knows. */
  forget(kind: PushKind, key: string): Promise<void>
  userRegistrations(userId: string, kind: PushKind): Promise<PushRegistration[]>
  /** How many devices of the user are registered for push. */
  userDevices(userId: string): Promise<number>
}

interface Row {
  kind: PushKind
  key: string
  user_id: string
  session_id: string
  subscription: string | null
  created_at: number
}

export class SqlitePushStore implements PushStore {
  constructor(private readonly db: Database) {}

  async register(r: PushRegistration): Promise<void> {
    this.db.write((db) =>
      db.prepare(`INSERT INTO push_registrations (kind, key, user_id, session_id, subscription, created_at) VALUES (?, ?, ?, ?, ?, ?)
        ON CONFLICT (kind, key) DO UPDATE SET user_id = excluded.user_id, session_id = excluded.session_id,
          subscription = excluded.subscription, created_at = excluded.created_at`)
        .run(r.kind, r.key, r.userId, r.sessionId, r.subscription === null ? null : JSON.stringify(r.subscription), r.createdAt),
    )
  }

  async withdraw(userId: string, kind: PushKind, key: string): Promise<boolean> {
    return this.db.write((db) => db.prepare('DELETE FROM push_registrations WHERE user_id = ? AND kind = ? AND key = ?').run(userId, kind, key).changes > 0)
  }

  async forget(kind: PushKind, key: string): Promise<void> {
    this.db.write((db) => db.prepare('DELETE FROM push_registrations WHERE kind = ? AND key = ?').run(kind, key))
  }

  async userRegistrations(userId: string, kind: PushKind): Promise<PushRegistration[]> {
    const rows = this.db.read((db) => db.prepare('SELECT * FROM push_registrations WHERE user_id = ? AND kind = ? ORDER BY created_at').all(userId, kind)) as Row[]
    return rows.map((r) => ({
      kind: r.kind,
      key: r.key,
      userId: r.user_id,
      sessionId: r.session_id,
      subscription: r.subscription === null ? null : (JSON.parse(r.subscription) as unknown),
      createdAt: r.created_at,
    }))
  }

  async userDevices(userId: string): Promise<number> {
    return this.db.read((db) => db.prepare('SELECT COUNT(DISTINCT session_id) FROM push_registrations WHERE user_id = ?').pluck().get(userId)) as number
  }
}
