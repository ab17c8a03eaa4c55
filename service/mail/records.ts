// The wire records of folders, messages and conversations, as the client reads them.
import { folderWire, summaryWire } from '../../contract/wire.ts'
import type { FolderRow, MessageRow, StoredBody } from '../storage/mail.ts'

export const folderRecord = (folder: FolderRow): Record<string, unknown> => folderWire(folder)

export const summary = (message: MessageRow): Record<string, unknown> => summaryWire(message, message.hasAttachments)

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
