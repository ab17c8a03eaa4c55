// Ordering of messages (newest first), the opaque paging cursor, and sorted insertion.
import type { StoredMessage } from './records.ts'

export interface OrderKey {
  date: number
  id: string
}

/** Negative when `a` comes before `b`: newer first, ties broken by id so the order is total. */
export function compareKeys(a: OrderKey, b: OrderKey): number {
  if (a.date !== b.date) return b.date - a.date
  return a.id === b.id ? 0 : a.id < b.id ? 1 : -1
}

/** Index of the first message that comes after `key` in a newest-first list. */
export function indexAfter(list: readonly StoredMessage[], key: OrderKey | null): number {
  if (!key) return 0
  let low = 0
  let high = list.length
  while (low < high) {
    const mid = (low + high) >>> 1
    if (compareKeys(list[mid]!, key) <= 0) low = mid + 1
    else high = mid
  }
  return low
}

export function insertSorted(list: StoredMessage[], message: StoredMessage): void {
  list.splice(indexAfter(list, message), 0, message)
}

export function removeFrom(list: StoredMessage[], message: StoredMessage): void {
  let index = indexAfter(list, message) - 1
  if (list[index] !== message) index = list.indexOf(message)
  if (index >= 0) list.splice(index, 1)
}

/** Merges newest-first lists, starting after `key`. */
export function* mergeNewestFirst(lists: readonly StoredMessage[][], key: OrderKey | null): Generator<StoredMessage> {
  const heads = lists.map((list) => indexAfter(list, key))
  for (;;) {
    let best = -1
    for (let i = 0; i < lists.length; i++) {
      const candidate = lists[i]![heads[i]!]
      if (candidate && (best < 0 || compareKeys(candidate, lists[best]![heads[best]!]!) < 0)) best = i
    }
    if (best < 0) return
    yield lists[best]![heads[best]!++]!
  }
}

export function encodeCursor(key: OrderKey): string {
  return Buffer.from(JSON.stringify([key.date, key.id])).toString('base64url')
}

/** The key inside a cursor, or null when the text is not a cursor this service made. */
export function decodeCursor(cursor: string): OrderKey | null {
  try {
    const value: unknown = JSON.parse(Buffer.from(cursor, 'base64url').toString('utf8'))
    if (Array.isArray(value) && value.length === 2 && Number.isFinite(value[0]) && typeof value[1] === 'string') {
      return { date: value[0] as number, id: value[1] }
    }
  } catch {
    // not ours
  }
  return null
}
