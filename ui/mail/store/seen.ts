// Read/unread bookkeeping. Every local change of one message's `seen` gets a revision; a fetched
// message is adjusted by the overrides that are newer than the fetch or still in flight, so a reply
// computed before the user's latest read/unread change never undoes that change on screen.
import type { MessageSummary, ThreadSummary } from '../../foundation/platform/records'

export interface SeenOverride {
  seen: boolean
  revision: number
}

/** One local change: the state before it and its revision. */
export interface SeenChange {
  previous: boolean
  revision: number
  /** The folder record whose unread count this change moved, if it moved one. */
  counted?: object
}

export interface SeenSnapshot {
  revision: number
  pending: ReadonlySet<string>
}

interface SeenRecord {
  id: string
  seen: boolean
  threadId?: string
  thread?: ThreadSummary
}

export class SeenLedger {
  revision = 0
  readonly overrides = new Map<string, SeenOverride>()
  /** Message id to the revision of a change whose request is still in flight. */
  readonly pending = new Map<string, number>()

  snapshot(): SeenSnapshot {
    return { revision: this.revision, pending: new Set(this.pending.keys()) }
  }

  /** The override to apply to a message fetched with `snapshot`, if any. */
  override(id: string, snapshot: SeenSnapshot): SeenOverride | undefined {
    const entry = this.overrides.get(id)
    if (!entry) return undefined
    if (entry.revision > snapshot.revision || snapshot.pending.has(id) || this.pending.has(id)) return entry
    return undefined
  }

  /** Records a local change of `id` to `seen`; returns its revision. */
  record(id: string, seen: boolean): number {
    this.revision += 1
    this.overrides.set(id, { seen, revision: this.revision })
    return this.revision
  }

  /** Whether `change` is still the latest local change of `id`. */
  isLatest(id: string, change: SeenChange): boolean {
    return this.overrides.get(id)?.revision === change.revision
  }

  clear(): void {
    this.overrides.clear()
    this.pending.clear()
  }

  /**
   * Adjusts fetched messages; `current` are the rows on screen, whose conversation unread count is
   * kept for a conversation with exactly the same messages when one of them carries an override.
   * Messages needing no change stay the same objects.
   */
  reconcile<T extends SeenRecord>(fetched: readonly T[], snapshot: SeenSnapshot, current: readonly SeenRecord[]): T[] {
    if (this.overrides.size === 0) return fetched.slice()
    let byThread: Map<string, SeenRecord> | null = null
    const shownThreads = (): Map<string, SeenRecord> => {
      const wanted = new Set(fetched.map((message) => message.threadId).filter(Boolean))
      const found = new Map<string, SeenRecord>()
      for (const row of current) if (row.threadId && wanted.has(row.threadId) && !found.has(row.threadId)) found.set(row.threadId, row)
      return found
    }
    return fetched.map((message) => {
      let result = message
      const own = this.override(message.id, snapshot)
      if (own && own.seen !== message.seen) result = { ...result, seen: own.seen }
      const thread = message.thread
      if (thread && message.threadId && thread.ids.some((id) => this.override(id, snapshot))) {
        byThread ??= shownThreads()
        const shown = byThread.get(message.threadId)?.thread
        if (shown && sameIds(shown.ids, thread.ids) && shown.unread !== thread.unread) {
          result = { ...result, thread: { ...thread, unread: shown.unread } }
        }
      }
      return result
    })
  }
}

export function sameIds(a: readonly string[], b: readonly string[]): boolean {
  if (a.length !== b.length) return false
  const set = new Set(a)
  return b.every((id) => set.has(id))
}

/**
 * One record after a local seen change of the ids in `changes` to `seen`: its own flag, and its
 * conversation's unread count. An unchanged record is returned as the same object.
 */
export function transformSeen<T extends SeenRecord>(record: T, changes: ReadonlyMap<string, SeenChange>, seen: boolean): T {
  let result = record
  if (changes.has(record.id) && record.seen !== seen) result = { ...result, seen }
  const thread = record.thread
  if (thread) {
    let changed = 0
    let delta = 0
    for (const id of thread.ids) {
      const change = changes.get(id)
      if (!change) continue
      changed += 1
      delta += (seen ? 0 : 1) - (change.previous ? 0 : 1)
    }
    if (changed > 0) {
      const unread =
        changed === thread.ids.length ? (seen ? 0 : thread.count) : Math.min(thread.count, Math.max(0, thread.unread + delta))
      if (unread !== thread.unread) result = { ...result, thread: { ...thread, unread } }
    }
  }
  return result
}

/** Maps a list, returning the same list when no record changed. */
export function mapKeepingIdentity<T>(list: readonly T[], transform: (item: T) => T): readonly T[] {
  let out: T[] | null = null
  for (let i = 0; i < list.length; i++) {
    const before = list[i]!
    const after = transform(before)
    if (after !== before && out === null) out = list.slice(0, i)
    if (out !== null) out.push(after)
  }
  return out ?? list
}
