// The stand-in's newest-first message lists (the order is the contract's): sorted insertion, removal
// and merging.
import { compareKeys, type OrderKey } from '../contract/ordering.ts'
import type { StoredMessage } from './records.ts'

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
