// The one order of messages (newest first, ties broken by id so the order is total) and the opaque
// paging cursor that points into it, the same for every service so a cursor stays a cursor.

export interface OrderKey {
  date: number
  id: string
}

/** Negative when `a` comes before `b`: newer first; at the same date the greater id (as plain strings) first. */
export function compareKeys(a: OrderKey, b: OrderKey): number {
  if (a.date !== b.date) return b.date - a.date
  return a.id === b.id ? 0 : a.id < b.id ? 1 : -1
}

export function encodeCursor(key: OrderKey): string {
  return Buffer.from(JSON.stringify([key.date, key.id])).toString('base64url')
}

/** The key inside a cursor, or null when the text is not a cursor a service made. */
export function decodeCursor(cursor: string): OrderKey | null {
  try {
    const value: unknown = JSON.parse(Buffer.from(cursor, 'base64url').toString('utf8'))
    if (Array.isArray(value) && value.length === 2 && Number.isFinite(value[0]) && typeof value[1] === 'string') {
      return { date: value[0] as number, id: value[1] }
    }
  } catch {
    // not a cursor
  }
  return null
}
