// What one row of the message list says: its sender line, whether it counts as unread, and the
// sentence a screen reader announces for it.
import type { Address, MessageSummary } from '@/foundation/platform/records'
import { t as translate, type Translate } from '@/foundation/i18n'
import { addressLabel, formatListDate } from '@/foundation/useFormat'

export type RowMessage = Pick<
  MessageSummary,
  'id' | 'from' | 'subject' | 'date' | 'seen' | 'flagged' | 'answered' | 'hasAttachments' | 'thread'
>

export function isUnread(row: Pick<MessageSummary, 'seen' | 'thread'>): boolean {
  return row.thread ? row.thread.unread > 0 : !row.seen
}

/** The first word of a participant's label: the name cut at whitespace or an at-sign. */
function firstWord(address: Address): string {
  return addressLabel(address).split(/[\s@]/)[0] ?? ''
}

export function senderLine(row: Pick<MessageSummary, 'from' | 'thread'>, t: Translate = translate): string {
  const thread = row.thread
  if (thread && thread.count > 1 && thread.participants.length > 0) {
    const names = thread.participants.map(firstWord).filter((name) => name !== '').slice(0, 3)
    if (names.length > 0) return names.join(', ')
  }
  return addressLabel(row.from) || t('list.noSubject')
}

export function subjectText(row: Pick<MessageSummary, 'subject'>, t: Translate = translate): string {
  return row.subject.trim() === '' ? t('list.noSubject') : row.subject
}

/**
 * The row's accessible name: state first (a reader skimming the list hears "Unread" before
 * anything else), then sender, subject, conversation size, attachments and date.
 */
export function rowAnnouncement(row: RowMessage, t: Translate = translate, now: Date = new Date()): string {
  const parts: string[] = []
  if (isUnread(row)) parts.push(t('list.rowUnread'))
  if (row.flagged) parts.push(t('list.rowFlagged'))
  if (row.answered) parts.push(t('list.rowAnswered'))
  parts.push(senderLine(row, t), subjectText(row, t))
  if (row.thread && row.thread.count > 1) parts.push(t('list.rowCount', { n: row.thread.count }))
  if (row.hasAttachments) parts.push(t('list.rowAttachments'))
  const date = formatListDate(row.date, now)
  if (date) parts.push(date)
  return parts.join(', ')
}
