// Pure operations on the rows of a view. Rows are immutable: an operation returns a new list with new
// objects for the rows it changed and the same objects for the others.
import type { Address, MessageSummary, ThreadSummary } from '../../foundation/platform/records'

export type Row = MessageSummary

export const MAX_PARTICIPANTS = 4

export function time(date: string): number {
  const parsed = Date.parse(date)
  return Number.isNaN(parsed) ? 0 : parsed
}

/** Newest first; rows of equal date keep their order. */
export function sortByDate<T extends Pick<Row, 'date'>>(rows: readonly T[]): T[] {
  return rows
    .map((row, index) => ({ row, index, at: time(row.date) }))
    .sort((a, b) => b.at - a.at || a.index - b.index)
    .map((entry) => entry.row)
}

/**
 * Index before the first row dated earlier than `date` (after every row with a later or equal date).
 * Rows are newest first, so a binary search finds it without reading every date.
 */
export function datePosition(rows: readonly Pick<Row, 'date'>[], date: string): number {
  const at = time(date)
  let low = 0
  let high = rows.length
  while (low < high) {
    const middle = (low + high) >>> 1
    if (time(rows[middle]!.date) < at) high = middle
    else low = middle + 1
  }
  return low
}

export function singleThread(row: Row): ThreadSummary {
  return { count: 1, unread: row.seen ? 0 : 1, ids: [row.id], participants: [row.from] }
}

function participantsWith(sender: Address, others: readonly Address[], newest: boolean): Address[] {
  const email = sender.email.toLowerCase()
  const rest = others.filter((p) => p.email.toLowerCase() !== email)
  // The newest message's sender leads; a late older reply adds its sender at the end if missing.
  const list = newest ? [sender, ...rest] : rest.length === others.length ? [...others, sender] : [...others]
  return list.slice(0, MAX_PARTICIPANTS)
}

export interface Insertion {
  items: readonly Row[]
  /** The conversation the message joined, when it joined a listed one. */
  joined: Row | null
}

/**
 * A new message placed in the rows: into its listed conversation when conversations are on (the
 * conversation's row moves to the place of its newest message), else as a row of its own by date.
 * A message already listed, alone or inside a conversation, changes nothing.
 */
export function insertMessage(items: readonly Row[], message: Row, threadsOn: boolean): Insertion {
  if (items.some((row) => row.id === message.id || row.thread?.ids.includes(message.id))) return { items, joined: null }
  let row: Row
  let rest: readonly Row[] = items
  let joined: Row | null = null
  if (threadsOn && message.threadId) {
    const index = items.findIndex((candidate) => candidate.threadId === message.threadId)
    if (index !== -1) {
      const old = items[index]!
      const thread = old.thread ?? singleThread(old)
      const newest = time(message.date) >= time(old.date)
      const joinedThread: ThreadSummary = {
        count: thread.count + 1,
        unread: thread.unread + (message.seen ? 0 : 1),
        ids: newest ? [message.id, ...thread.ids] : [...thread.ids, message.id],
        participants: participantsWith(message.from, thread.participants, newest),
      }
      // The row shows the conversation's newest message; an older reply arriving late only counts.
      row = newest ? { ...message, thread: joinedThread } : { ...old, thread: joinedThread }
      rest = items.slice(0, index).concat(items.slice(index + 1))
      joined = row
    } else {
      row = { ...message, thread: singleThread(message) }
    }
  } else {
    row = message
  }
  const at = datePosition(rest, row.date)
  return { items: [...rest.slice(0, at), row, ...rest.slice(at)], joined }
}

export interface Removal {
  items: readonly Row[]
  /** Some conversation lost part of its messages: its row needs the service's view of it. */
  partial: boolean
}

/** Takes the messages `ids` out of the rows and out of the conversations the rows stand for. */
export function removeMessages(items: readonly Row[], ids: ReadonlySet<string>): Removal {
  let partial = false
  let changed = false
  const out: Row[] = []
  for (const row of items) {
    const thread = row.thread
    if (thread && thread.ids.length > 1) {
      const kept = thread.ids.filter((id) => !ids.has(id))
      if (kept.length === thread.ids.length) {
        out.push(row)
        continue
      }
      changed = true
      if (kept.length === 0) continue
      partial = true
      const count = Math.max(kept.length, thread.count - (thread.ids.length - kept.length))
      out.push({ ...row, thread: { ...thread, ids: kept, count, unread: Math.min(thread.unread, count) } })
      continue
    }
    if (ids.has(row.id)) {
      changed = true
      continue
    }
    out.push(row)
  }
  return { items: changed ? out : items, partial }
}

/** The row to select after the rows of `ids` go: the first one below, else the nearest above, else none. */
export function nextSelection(items: readonly Row[], selectedId: string | null, ids: ReadonlySet<string>): string | null {
  if (selectedId === null || !ids.has(selectedId)) return selectedId
  const at = items.findIndex((row) => row.id === selectedId)
  if (at === -1) return null
  for (let i = at + 1; i < items.length; i++) if (!ids.has(items[i]!.id)) return items[i]!.id
  for (let i = at - 1; i >= 0; i--) if (!ids.has(items[i]!.id)) return items[i]!.id
  return null
}

/**
 * Rows of a refused removal put back: a row still listed keeps its current fields over the removed
 * row's, with the removed row's conversation; a row gone comes back as it was. Sorted by date.
 */
export function mergeBack(items: readonly Row[], affected: readonly Row[]): Row[] {
  const byId = new Map(affected.map((row) => [row.id, row]))
  const merged = items.map((row) => {
    const before = byId.get(row.id)
    if (!before) return row
    byId.delete(row.id)
    return { ...before, ...row, thread: before.thread }
  })
  return sortByDate([...merged, ...byId.values()])
}

/** Rows are immutable: an event's fields laid over a row make a new row. */
export function overlay<T extends object>(row: T, changes: Partial<T>): T {
  return { ...row, ...changes }
}

function equal(a: unknown, b: unknown): boolean {
  if (a === b) return true
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false
  if (Array.isArray(a) !== Array.isArray(b)) return false
  const keysA = Object.keys(a)
  const keysB = Object.keys(b)
  if (keysA.length !== keysB.length) return false
  return keysA.every((key) => equal((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key]))
}

/** Fetched rows equal to the rows on screen are replaced by those, so views can compare by identity. */
export function reuseUnchanged(fetched: readonly Row[], shown: readonly Row[]): Row[] {
  if (shown.length === 0) return fetched.slice()
  // One pass over the shown rows, keeping only those the page holds: a page is small, a view is not.
  const wanted = new Set(fetched.map((row) => row.id))
  const byId = new Map<string, Row>()
  for (const row of shown) if (wanted.has(row.id)) byId.set(row.id, row)
  return fetched.map((row) => {
    const old = byId.get(row.id)
    return old && equal(old, row) ? old : row
  })
}
