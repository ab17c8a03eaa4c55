// The set of collapsed folders, shared by every sidebar through local storage.
import { readStored, writeStored } from '@/foundation/platform/storage'

export const COLLAPSED_KEY = 'pelimo.collapsedFolders'

export function readCollapsed(storage?: Storage | null): Set<string> {
  const text = readStored(COLLAPSED_KEY, storage)
  if (text === null) return new Set()
  try {
    const value: unknown = JSON.parse(text)
    return Array.isArray(value) ? new Set(value.filter((id): id is string => typeof id === 'string')) : new Set()
  } catch {
    return new Set()
  }
}

export function writeCollapsed(ids: ReadonlySet<string>, storage?: Storage | null): void {
  writeStored(COLLAPSED_KEY, JSON.stringify([...ids]), storage)
}

/** The set with `id` toggled; the stored copy is rewritten whole. */
export function toggleCollapsed(ids: ReadonlySet<string>, id: string, storage?: Storage | null): Set<string> {
  const next = new Set(ids)
  if (next.has(id)) next.delete(id)
  else next.add(id)
  writeCollapsed(next, storage)
  return next
}
