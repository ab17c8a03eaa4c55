// The wire records of folders, messages and conversations, as the client reads them.
import { folderWire, summaryWire, threadWire } from '../../contract/wire.ts'
import type { FolderRow, MessageRow, StoredBody } from '../storage/mail.ts'

export const folderRecord = (folder: FolderRow): Record<string, unknown> => folderWire(folder)

export const summary = (message: MessageRow): Record<string, unknown> => summaryWire(message, message.hasAttachments)

export function attachmentRecords(body: StoredBody | undefined): Record<string, unknown>[] {
  return (body?.parts ?? []).map((p) => ({ part: p.part, filename: p.filename, contentType: p.contentType, size: p.size, inline: p.inline, contentId: p.contentId }))
}

export const threadRecord = (group: MessageRow[]): Record<string, unknown> => threadWire(group)
