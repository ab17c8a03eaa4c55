import { afterEach, describe, expect, test } from 'vitest'
import { setLanguage } from '@/foundation/i18n'
import { folderLabel, roleIcon } from './folderLabel'

afterEach(() => setLanguage('en'))

describe('folder label', () => {
  test.each([
    { lang: 'en', role: 'inbox', displayName: 'INBOX', expected: 'Inbox' },
    { lang: 'ru', role: 'inbox', displayName: 'INBOX', expected: 'Входящие' },
    { lang: 'en', role: 'all', displayName: '[Gmail]/All Mail', expected: 'All Mail' },
    { lang: 'en', role: '', displayName: 'Receipts', expected: 'Receipts' },
    { lang: 'ru', role: '', displayName: 'Семья', expected: 'Семья' },
    // A role the catalogue does not know, and one that would reach the prototype, keep the name.
    { lang: 'en', role: 'newsletters', displayName: 'Newsletters', expected: 'Newsletters' },
    { lang: 'en', role: 'constructor', displayName: 'Odd', expected: 'Odd' },
  ])('$role "$displayName" in $lang is "$expected"', ({ lang, role, displayName, expected }) => {
    setLanguage(lang)
    expect(folderLabel({ role: role as never, displayName })).toBe(expected)
  })
})

describe('role icon', () => {
  test('every known role has an icon and unknown roles have none', () => {
    for (const role of ['', 'inbox', 'sent', 'drafts', 'trash', 'junk', 'archive', 'all', 'flagged', 'important']) {
      expect(roleIcon(role), role).not.toBeNull()
    }
    expect(roleIcon('inbox')).not.toBe(roleIcon('sent'))
    expect(roleIcon('newsletters')).toBeNull()
    expect(roleIcon('toString')).toBeNull()
  })
})
