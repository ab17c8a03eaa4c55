// The wire records of folders, messages and conversations, as the client reads them.
import type { FolderRow, MessageRow, StoredBody } from '../storage/mail.ts'

const iso = (ms: number | null): string | null => (ms === null ? null : new Date(ms).toISOString())

export function folderRecord(folder: FolderRow): Record<string, unknown> {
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

export function summary(message: MessageRow): Record<string, unknown> {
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
    hasAttachments: message.hasAttachments,
  }
}

export function attachmentRecords(body: StoredBody | undefined): Record<string, unknown>[] {
  return (body?.parts ?? []).map((p) => ({ part: p.part, filename: p.filename, contentType: p.contentType, size: p.size, inline: p.inline, contentId: p.contentId }))
}

export function threadRecord(group: MessageRow[]): Record<string, unknown> {
  const participants: Array<{ name: string; email: string }> = []
  for (const m of group) {
    if (participants.length === 4) break
    if (!participants.some((p) => p.email.trim().toLowerCase() === m.from.email.trim().toLowerCase())) participants.push({ ...m.from })
  }
  return { count: group.length, unread: group.filter((m) => !m.seen).length, ids: group.map((m) => m.id), participants }
}
