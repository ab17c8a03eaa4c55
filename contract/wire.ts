// The records as the client reads them (folders, message summaries, conversations, and the operators' console's
// users, mailboxes and events), built the same way by every service from whatever it stores.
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

export interface AdminUserFields {
  id: string
  email: string
  displayName: string
  isAdmin: boolean
  emailVerified: boolean
  createdAt: number | null
  lastActiveAt: number | null
}

/** A user as the operators' console shows them. */
export function adminUserWire(user: AdminUserFields): Record<string, unknown> {
  return {
    id: user.id,
    email: user.email,
    displayName: user.displayName,
    isAdmin: user.isAdmin,
    emailVerified: user.emailVerified,
    createdAt: iso(user.createdAt),
    lastActiveAt: iso(user.lastActiveAt),
  }
}

export interface AdminAccountFields {
  id: string
  email: string
  displayName: string
  provider: string
  authType: string
  syncStatus: string
  lastSyncedAt: number | null
  imap: { host: string }
  pausedReason: string
  syncError: string
}

/** A mailbox as the operators' console shows it, with what it holds. */
export function adminAccountWire(account: AdminAccountFields, usage: unknown): Record<string, unknown> {
  const row: Record<string, unknown> = {
    id: account.id,
    email: account.email,
    displayName: account.displayName,
    provider: account.provider,
    authType: account.authType,
    syncStatus: account.syncStatus,
    lastSyncedAt: iso(account.lastSyncedAt),
    imap: { host: account.imap.host },
    usage,
  }
  if (account.pausedReason) row.pausedReason = account.pausedReason
  if (account.syncError) row.syncError = account.syncError
  return row
}

/** An entry of the event log as the operators' console shows it. */
export function adminEventWire(event: { id: string; createdAt: number; type: string; props: Record<string, unknown>; userId: string | null }): Record<string, unknown> {
  const record: Record<string, unknown> = { id: event.id, createdAt: iso(event.createdAt), type: event.type, props: event.props }
  if (event.userId) record.userId = event.userId
  return record
}

/** A conversation as a list row shows it: its size, unread count, members (newest first, as given)
 * and up to four senders, each address once whatever its case. */
export function threadWire(group: Array<{ id: string; seen: boolean; from: Address }>): Record<string, unknown> {
  const participants: Address[] = []
  const same = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase()
  for (const m of group) {
    if (participants.length === 4) break
    if (!participants.some((p) => same(p.email, m.from.email))) participants.push({ ...m.from })
  }
  return { count: group.length, unread: group.filter((m) => !m.seen).length, ids: group.map((m) => m.id), participants }
}
