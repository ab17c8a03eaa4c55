// @vitest-environment happy-dom
import { describe, expect, test } from 'vitest'
import type { Message } from '@/foundation/platform/records'
import { draftFallback } from './draftFallback'

const message = (body: { html: string; text: string }): Message => ({
  id: 'm1',
  accountId: 'a1',
  folderId: 'f1',
  threadId: '',
  from: { name: 'Me', email: 'me@example.org' },
  to: [{ name: 'Ann', email: 'ann@example.org' }],
  cc: [],
  replyTo: [],
  subject: 'Plan',
  snippet: '',
  date: '2026-01-01T00:00:00Z',
  seen: true,
  flagged: false,
  answered: false,
  hasAttachments: false,
  body,
  attachments: [],
})

describe('continue-draft fallback', () => {
  test.each([
    ['plain text is kept', { html: '<p>ignored</p>', text: 'Hello' }, 'Hello'],
    ['an HTML-only body becomes its text', { html: '<p>Hello <b>Ann</b></p><p>Bye</p><script>x()</script>', text: '' }, 'Hello Ann\nBye'],
    ['empty stays empty', { html: '', text: '' }, ''],
  ])('%s', (_name, body, text) => {
    expect(draftFallback(message(body))).toEqual({
      mode: 'new',
      accountId: 'a1',
      to: [{ name: 'Ann', email: 'ann@example.org' }],
      cc: [],
      subject: 'Plan',
      text,
    })
  })
})
