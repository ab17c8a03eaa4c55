// Views of the mail workspace, their keys, the list query that fetches them, and which messages and
// folders concern a view. Pure functions: the store and the sidebar share them.
import type { Folder, FolderRole, MessageQuery, MessageSummary } from '../../foundation/platform/records'

export type UnifiedRole = 'inbox' | 'flagged'

export type View = { kind: 'unified'; role: UnifiedRole } | { kind: 'folder'; folderId: string }

export const PAGE_SIZE = 50

export const UNIFIED_INBOX: View = Object.freeze({ kind: 'unified', role: 'inbox' }) as View

/** "unified:" + role or "folder:" + folder id; two views are the same view when their keys are equal. */
export function viewKey(view: View): string {
  return view.kind === 'unified' ? `unified:${view.role}` : `folder:${view.folderId}`
}

/** The offline cache key of a view's rows; conversations on and off are cached apart. */
export function listCacheKey(view: View, threads: boolean): string {
  return `list:${viewKey(view)}:${threads ? 't' : 'm'}`
}

export interface ListFilter {
  unreadOnly: boolean
  search: string
  threads: boolean
}

export function listQuery(view: View, filter: ListFilter): MessageQuery {
  const query: MessageQuery = {}
  if (view.kind === 'folder') query.folder = view.folderId
  else if (view.role === 'inbox') query.role = 'inbox'
  else query.flagged = true
  if (filter.unreadOnly) query.unread = true
  const q = filter.search.trim()
  if (q !== '') query.q = q
  query.limit = PAGE_SIZE
  if (filter.threads) query.threads = true
  return query
}

/** Filtered rows are never cached: the cache of a view holds that view's plain first page. */
export function isFiltered(filter: Pick<ListFilter, 'unreadOnly' | 'search'>): boolean {
  return filter.unreadOnly || filter.search !== ''
}

type RoleOf = (folderId: string) => FolderRole | ''

/** Whether a newly arrived message is listed in the view as it stands (search and filter included). */
export function belongsToView(
  message: Pick<MessageSummary, 'folderId' | 'seen' | 'flagged'>,
  view: View,
  filter: Pick<ListFilter, 'unreadOnly' | 'search'>,
  roleOf: RoleOf,
): boolean {
  if (filter.search !== '') return false
  if (filter.unreadOnly && message.seen) return false
  if (view.kind === 'folder') return message.folderId === view.folderId
  const role = roleOf(message.folderId)
  if (view.role === 'inbox') return role === 'inbox'
  return message.flagged && role !== 'trash' && role !== 'junk'
}

export function folderConcernsView(folder: Pick<Folder, 'id' | 'role'>, view: View): boolean {
  if (view.kind === 'folder') return folder.id === view.folderId
  return view.role === 'inbox' ? folder.role === 'inbox' : true
}
