// Folders, messages, conversations, drafts, sending and contact suggestions.
import { api, type RequestOptions, type ServiceClient } from './serviceClient'
import { path } from './path'
import { queryString } from './query'
import type {
  Contact,
  Draft,
  DraftContent,
  DraftSaved,
  Folder,
  Message,
  MessageAction,
  MessagePage,
  MessageQuery,
  OutgoingMessage,
  ReadAllReply,
  ReadAllScope,
  ThreadReply,
} from './records'

/** The query of `messages`, its parameters always in this order. */
export function messagesPath(query: MessageQuery): string {
  return `/mail/messages${queryString([
    ['folder', query.folder],
    ['role', query.role],
    ['account', query.account],
    ['unread', query.unread],
    ['flagged', query.flagged],
    ['q', query.q],
    ['cursor', query.cursor],
    ['limit', query.limit],
    ['older', query.older],
    ['deep', query.deep],
    ['threads', query.threads],
  ])}`
}

/** JSON without attachments; otherwise one `message` field with the JSON text and one `files` field per file. */
/** JSON without files; with files a multipart form of the record as JSON text and one part per file. */
function withFiles<T>(message: T, files: readonly File[]): T | FormData {
  if (files.length === 0) return message
  const form = new FormData()
  form.append('message', JSON.stringify(message))
  for (const file of files) form.append('files', file, file.name)
  return form
}

export function createMailApi(client: ServiceClient) {
  return {
    folders: () => client.get<Folder[]>('/mail/folders'),
    /** `parentId` absent (or null) makes a top-level folder. */
    createFolder: (accountId: string, name: string, parentId?: string | null) =>
      client.post<void>('/mail/folders', parentId == null ? { accountId, name } : { accountId, name, parentId }),
    renameFolder: (id: string, name: string) => client.patch<void>(path`/mail/folders/${id}`, { name }),
    deleteFolder: (id: string) => client.delete<void>(path`/mail/folders/${id}`),
    /** How many messages emptying the Trash or the Junk would delete. */
    emptyCount: (id: string) => client.get<{ count: number }>(path`/mail/folders/${id}/empty`),
    emptyFolder: (id: string) => client.post<{ deleted: number }>(path`/mail/folders/${id}/empty`, {}),
    messages: (query: MessageQuery) => client.get<MessagePage>(messagesPath(query)),
    thread: (threadId: string, includeTrash = false) =>
      client.get<ThreadReply>(path`/mail/threads/${threadId}` + queryString([['includeTrash', includeTrash]])),
    message: (id: string) => client.get<Message>(path`/mail/messages/${id}`),
    // The draft calls take a time limit from the composer, so that a stalled save cannot hold it. A
    // draft keeps its files: each save carries them all, as sending does.
    createDraft: (draft: DraftContent, files: readonly File[] = [], options?: RequestOptions) =>
      client.post<DraftSaved>('/mail/drafts', withFiles(draft, files), options),
    updateDraft: (id: string, draft: DraftContent, files: readonly File[] = [], options?: RequestOptions) =>
      client.put<DraftSaved>(path`/mail/drafts/${id}`, withFiles(draft, files), options),
    draftByMessage: (messageId: string) => client.get<Draft>(path`/mail/drafts/by-message/${messageId}`),
    deleteDraft: (id: string, options?: RequestOptions) => client.delete<void>(path`/mail/drafts/${id}`, options),
    readAll: (scope: ReadAllScope) => client.post<ReadAllReply>('/mail/messages/read-all', scope),
    contacts: (q: string, limit = 8) =>
      client.get<Contact[]>(`/mail/contacts${queryString([['q', q], ['limit', limit]], ['q', 'limit'])}`),
    /** The part's bytes, fetched as a download. */
    part: (messageId: string, part: string) => client.blob(path`/mail/messages/${messageId}/parts/${part}`),
    /** `folderId` is the target of "move" only. */
    act: (ids: readonly string[], action: MessageAction, folderId?: string) =>
      client.post<void>('/mail/messages/actions', action === 'move' ? { ids, action, folderId } : { ids, action }),
    send: (message: OutgoingMessage, files: readonly File[] = []) => client.post<void>('/mail/send', withFiles(message, files)),
  }
}

export type MailApi = ReturnType<typeof createMailApi>

export const mailApi: MailApi = createMailApi(api)
