// Guarded access to the page's local storage. Storage can be missing or refuse access (private
// modes, sandboxed frames, full quota); the UI then keeps working on its in-memory state.

/** The storage the page offers, or null when even asking for it throws. */
export function pageStorage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage
  } catch {
    return null
  }
}

/** Reads `key`; a missing key, a missing storage or a read that throws all give null. */
export function readStored(key: string, storage: Storage | null = pageStorage()): string | null {
  try {
    return storage ? storage.getItem(key) : null
  } catch {
    return null
  }
}

/** Writes `key`; null removes it. A write that throws is ignored. */
export function writeStored(key: string, value: string | null, storage: Storage | null = pageStorage()): void {
  if (!storage) return
  try {
    if (value === null) storage.removeItem(key)
    else storage.setItem(key, value)
  } catch {
    // Quota or access failures must not break the caller; the in-memory value stays authoritative.
  }
}
