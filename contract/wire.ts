// The folder and message-summary records as the client reads them, built the same way by every
// service from whatever it stores.
import type { Address } from './records.ts'

export const iso = (ms: number | null): string | null => (ms === null ? null : new Date(ms).toISOString())

export interface FolderFields {
  id: string
  accountId: string
  name: string
  delimiter: string
  displayName: string
  role: string
  sortOrder: number
  selectable: boolean
  unreadCount: number
  lastSyncedAt: number | null
}

export function folderWire(folder: FolderFields): Record<string, unknown> {
  return {
    id: folder.id,
    accountId: folder.accountId,
    name: folder.name,
    delimiter: folder.delimiter,
    displayName: folder.displayName,
    role: folder.role,
    sortOrder: folder.sortOrder,
    selectable: folder.selectable,
    unreadCount: folder.unreadCount,
    lastSyncedAt: iso(folder.lastSyncedAt),
  }
}

export interface SummaryFields {
  id: string
  accountId: string
  folderId: string
  threadId: string
  from: Address
  to: Address[]
  cc: Address[]
  subject: string
  snippet: string
  date: number
  seen: boolean
  flagged: boolean
  answered: boolean
}

/** A message row; the caller says whether it has attachments, since each service stores that its way. */
export function summaryWire(message: SummaryFields, hasAttachments: boolean): Record<string, unknown> {
  return {
    id: message.id,
    accountId: message.accountId,
    folderId: message.folderId,
    threadId: message.threadId,
    from: { ...message.from },
    to: message.to.map((a) => ({ ...a })),
    cc: message.cc.map((a) => ({ ...a })),
    subject: message.subject,
    snippet: message.snippet,
    date: iso(message.date),
    seen: message.seen,
    flagged: message.flagged,
    answered: message.answered,
    hasAttachments,
  }
}

export interface FlagFields {
  seen: boolean
  flagged: boolean
  answered: boolean
}

const FLAGS = ['seen', 'flagged', 'answered'] as const

/**
 * The "message.flags" frame of a message whose flags changed: its id, its folder and only the flags that
 * changed, since a client moves its unread counts on any `seen` it is told of. Null when none changed.
 */
export function flagsWire(message: { id: string; folderId: string } & FlagFields, before: FlagFields): Record<string, unknown> | null {
  const changed = FLAGS.filter((flag) => message[flag] !== before[flag])
  if (!changed.length) return null
  return { id: message.id, folderId: message.folderId, ...Object.fromEntries(changed.map((flag) => [flag, message[flag]])) }
}
