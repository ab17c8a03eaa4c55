import { afterEach, describe, expect, test } from 'vitest'
import { setLanguage } from '@/foundation/i18n'
import type { MessageSummary } from '@/foundation/platform/records'
import { isUnread, rowAnnouncement, senderLine, subjectText } from './rowContent'

afterEach(() => setLanguage('en'))

function row(extra: Partial<MessageSummary> = {}): MessageSummary {
  return {
    id: 'm1', accountId: 'a1', folderId: 'f1', threadId: 't1', from: { name: 'Ann Lee', email: 'ann@example.com' },
    subject: 'Quarterly report', snippet: '', date: '2026-03-10T08:42:00Z', seen: true, flagged: false,
    answered: false, hasAttachments: false, ...extra,
  }
}

const thread = (count: number, unread: number, participants: MessageSummary['from'][]) => ({
  count, unread, ids: Array.from({ length: count }, (_, i) => `m${i + 1}`), participants,
})

describe('row content', () => {
  test.each([
    { case: 'single message, read', extra: { seen: true }, unread: false },
    { case: 'single message, unread', extra: { seen: false }, unread: true },
    { case: 'conversation counts its unread, not the first message', extra: { seen: true, thread: thread(3, 1, []) }, unread: true },
    { case: 'read conversation whose row message is unseen', extra: { seen: false, thread: thread(2, 0, []) }, unread: false },
  ])('unread: $case', ({ extra, unread }) => {
    expect(isUnread(row(extra))).toBe(unread)
  })

  test.each([
    {
      case: 'a conversation names the first word of each participant',
      extra: { thread: thread(2, 0, [{ name: 'Ann Lee', email: 'ann@example.com' }, { name: '', email: 'bob@example.com' }]) },
      line: 'Ann, bob',
    },
    {
      case: 'at most three participants',
      extra: { thread: thread(4, 0, ['Ann', 'Bob', 'Cid', 'Dee'].map((name) => ({ name, email: `${name}@x.test` }))) },
      line: 'Ann, Bob, Cid',
    },
    { case: 'a conversation of one shows the sender', extra: { thread: thread(1, 0, [{ name: 'Zed', email: 'z@x.test' }]) }, line: 'Ann Lee' },
    { case: 'a sender without a name shows the address', extra: { from: { name: '  ', email: 'noreply@shop.test' } }, line: 'noreply@shop.test' },
    { case: 'no sender at all', extra: { from: { name: '', email: '' } }, line: '(No subject)' },
  ])('sender line: $case', ({ extra, line }) => {
    expect(senderLine(row(extra))).toBe(line)
  })

  test('a blank subject reads as "(No subject)"', () => {
    expect(subjectText(row({ subject: '   ' }))).toBe('(No subject)')
    expect(subjectText(row({ subject: '<b>hi</b>' }))).toBe('<b>hi</b>')
  })
})

describe('row announcement', () => {
  const now = new Date('2026-03-10T12:00:00Z')

  test.each([
    { case: 'read plain message', extra: {}, text: 'Ann Lee, Quarterly report, 10:42 AM' },
    {
      case: 'state comes first',
      extra: { seen: false, flagged: true, answered: true, hasAttachments: true },
      text: 'Unread, Flagged, Replied, Ann Lee, Quarterly report, Has attachments, 10:42 AM',
    },
    {
      case: 'a conversation says its size',
      extra: { thread: thread(3, 2, [{ name: 'Ann Lee', email: 'ann@example.com' }, { name: 'Bob', email: 'b@x.test' }]) },
      text: 'Unread, Ann, Bob, Quarterly report, 3 messages, 10:42 AM',
    },
  ])('$case', ({ extra, text }) => {
    expect(rowAnnouncement(row(extra), undefined, now)).toBe(text)
  })

  test('is translated', () => {
    setLanguage('ru')
    expect(rowAnnouncement(row({ seen: false, flagged: true }), undefined, now)).toMatch(/^Не прочитано, С флажком, Ann Lee/)
  })
})
