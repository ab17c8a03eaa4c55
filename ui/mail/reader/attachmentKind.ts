// What an attachment is for the reader: which icon its button shows and whether it opens in the
// preview or downloads.
import type { Attachment } from '@/foundation/platform/records'

export type AttachmentIcon = 'image' | 'pdf' | 'archive' | 'file'
export type PreviewKind = 'image' | 'pdf' | null

const ARCHIVE = /zip|compressed|tar|rar|7z/

/** The icon follows the content type only: a name is not evidence of what the bytes are. */
export function attachmentIcon(attachment: Pick<Attachment, 'contentType'>): AttachmentIcon {
  const type = (attachment.contentType ?? '').toLowerCase()
  if (type.startsWith('image/')) return 'image'
  if (type === 'application/pdf') return 'pdf'
  if (ARCHIVE.test(type)) return 'archive'
  return 'file'
}

/** Images and PDF files open in the preview (a PDF also by its name); anything else downloads. */
export function previewKind(attachment: Pick<Attachment, 'contentType' | 'filename'>): PreviewKind {
  const type = (attachment.contentType ?? '').toLowerCase()
  if (type.startsWith('image/')) return 'image'
  if (type === 'application/pdf' || (attachment.filename ?? '').toLowerCase().endsWith('.pdf')) return 'pdf'
  return null
}

/** Only the attachments that are not shown inside the body are listed. */
export function listedAttachments<T extends Pick<Attachment, 'inline'>>(attachments: readonly T[] | undefined): T[] {
  return (attachments ?? []).filter((attachment) => !attachment.inline)
}
