// The event log: every change a user's clients should learn of gets a sequence number before it is
// sent; and the audit trail of what happened to users and mailboxes. Interface and SQLite form.
import type { Database } from './database.ts'

export interface LoggedEvent {
  seq: number
  userId: string
  type: string
  data: Record<string, unknown>
  createdAt: number
}

export interface EventLog {
  /** Appends a change; answers its sequence number. */
  append(userId: string, type: string, data: Record<string, unknown>, at: number): Promise<number>
  /** Appends changes in their order in one write; answers the first one's sequence number (the
   * others follow it one by one). */
  appendMany(userId: string, frames: Array<{ type: string; data: Record<string, unknown> }>, at: number): Promise<number>
  /** The user's changes after `seq`, oldest first, at most `limit`. */
  since(userId: string, seq: number, limit: number): Promise<LoggedEvent[]>
  /** Forgets changes older than `before` (clients that were away that long reload everything). */
  prune(before: number): Promise<number>
  audit(type: string, userId: string, props: Record<string, unknown>, at: number): Promise<void>
  auditTrail(limit: number): Promise<{ seq: number; type: string; userId: string; props: Record<string, unknown>; createdAt: number }[]>
}

export class SqliteEventLog implements EventLog {
  constructor(private readonly db: Database) {}

  async append(userId: string, type: string, data: Record<string, unknown>, at: number): Promise<number> {
    return this.db.write((db) =>
      Number(db.prepare('INSERT INTO events (user_id, type, data, created_at) VALUES (?, ?, ?, ?)').run(userId, type, JSON.stringify(data), at).lastInsertRowid),
    )
  }

  async appendMany(userId: string, frames: Array<{ type: string; data: Record<string, unknown> }>, at: number): Promise<number> {
    return this.db.write((db) => {
      const insert = db.prepare('INSERT INTO events (user_id, type, data, created_at) VALUES (?, ?, ?, ?)')
      let first = 0
      for (const [index, frame] of frames.entries()) {
        // One writer in one transaction: the rows take consecutive sequence numbers.
        const seq = Number(insert.run(userId, frame.type, JSON.stringify(frame.data), at).lastInsertRowid)
        if (index === 0) first = seq
      }
      return first
    })
  }

  async since(userId: string, seq: number, limit: number): Promise<LoggedEvent[]> {
    const rows = this.db.read((db) =>
      db.prepare('SELECT seq, user_id, type, data, created_at FROM events WHERE user_id = ? AND seq > ? ORDER BY seq LIMIT ?').all(userId, seq, limit),
    ) as { seq: number; user_id: string; type: string; data: string; created_at: number }[]
    return rows.map((r) => ({ seq: r.seq, userId: r.user_id, type: r.type, data: JSON.parse(r.data) as Record<string, unknown>, createdAt: r.created_at }))
  }

  async prune(before: number): Promise<number> {
    return this.db.write((db) => db.prepare('DELETE FROM events WHERE created_at < ?').run(before).changes)
  }

  async audit(type: string, userId: string, props: Record<string, unknown>, at: number): Promise<void> {
    this.db.write((db) => db.prepare('INSERT INTO audit_events (type, user_id, props, created_at) VALUES (?, ?, ?, ?)').run(type, userId, JSON.stringify(props), at))
  }

  async auditTrail(limit: number): Promise<{ seq: number; type: string; userId: string; props: Record<string, unknown>; createdAt: number }[]> {
    const rows = this.db.read((db) =>
      db.prepare('SELECT seq, type, user_id, props, created_at FROM audit_events ORDER BY seq DESC LIMIT ?').all(limit),
    ) as { seq: number; type: string; user_id: string; props: string; created_at: number }[]
    return rows.map((r) => ({ seq: r.seq, type: r.type, userId: r.user_id, props: JSON.parse(r.props) as Record<string, unknown>, createdAt: r.created_at }))
  }
}
