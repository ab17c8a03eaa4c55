import { describe, expect, test } from 'vitest'
import { composeFromQuery, looksLikeAddress, runEntryLink, settingsTab, type EntryLinkContext } from './entryLink'

describe('looksLikeAddress', () => {
  test.each([
    ['ann@example.com', true],
    ['a@b.c', true],
    ['ann.lee+tag@mail.example.co.uk', true],
    ['@example.com', false],
    ['ann@', false],
    ['ann@example', false],
    ['ann@.com', false],
    ['ann@example.', false],
    ['ann@@example.com', false],
    ['ann@ex@ample.com', false],
    ['ann lee@example.com', false],
    ['<ann@example.com>', false],
    ['Ann <ann@example.com>', false],
    ['ann@exa\tmple.com', false],
    ['', false],
  ])('%j: %s', (piece, expected) => {
    expect(looksLikeAddress(piece)).toBe(expected)
  })
})

describe('composeFromQuery', () => {
  test('splits at commas and semicolons, trims, and drops malformed pieces', () => {
    const params = composeFromQuery({ to: 'ann@example.com; not-an-address ,bob@example.org' })
    expect(params.to).toEqual([
      { name: '', email: 'ann@example.com' },
      { name: '', email: 'bob@example.org' },
    ])
    expect(params.cc).toEqual([])
    expect(params.bcc).toEqual([])
  })

  test('reads cc, bcc, a one-line subject and the body as it is', () => {
    const params = composeFromQuery({
      cc: 'c@example.com',
      bcc: ['d@example.com', 'e@example.com'],
      subject: 'Hello\r\nthere\nfriend',
      body: 'Line one\nLine two',
    })
    expect(params.cc.map((a) => a.email)).toEqual(['c@example.com'])
    expect(params.bcc.map((a) => a.email)).toEqual(['d@example.com', 'e@example.com'])
    expect(params.subject).toBe('Hello there friend')
    expect(params.text).toBe('Line one\nLine two')
  })

  test('keeps at most 100 addresses per field', () => {
    const many = Array.from({ length: 150 }, (_, i) => `u${i}@example.com`).join(',')
    const params = composeFromQuery({ to: many })
    expect(params.to).toHaveLength(100)
    expect(params.to[99]?.email).toBe('u99@example.com')
  })

  test('missing and empty parameters give empty fields', () => {
    expect(composeFromQuery({ to: null })).toEqual({ to: [], cc: [], bcc: [], subject: '', text: '' })
  })
})

describe('settingsTab', () => {
  test.each([
    ['general', 'general'],
    ['accounts', 'accounts'],
    ['devices', 'devices'],
    ['profile', 'profile'],
    ['billing', 'general'],
    ['', 'general'],
    [undefined, 'general'],
    [['devices'], 'general'],
  ])('%j opens %j', (value, expected) => {
    expect(settingsTab(value)).toBe(expected)
  })
})

describe('runEntryLink', () => {
  function fakeLink(overrides: Partial<EntryLinkContext> & { accounts?: number; loaded?: boolean; composing?: boolean }) {
    const calls: string[] = []
    let accounts = overrides.loaded === false ? 0 : (overrides.accounts ?? 1)
    let loaded = overrides.loaded ?? true
    const link: EntryLinkContext = {
      path: '/compose',
      fullPath: '/compose',
      query: {},
      tab: undefined,
      accountsLoaded: () => loaded,
      accountCount: () => accounts,
      loadAccounts: async () => {
        calls.push('loadAccounts')
        accounts = overrides.accounts ?? 1
        loaded = true
      },
      composeOpen: () => overrides.composing ?? false,
      compose: (params) => calls.push(`compose ${JSON.stringify(params.to.map((a) => a.email))}`),
      openSettings: (tab) => calls.push(`settings ${tab}`),
      closeAddAccount: () => calls.push('closeAddAccount'),
      toast: (text, kind) => calls.push(`toast ${kind} ${text}`),
      replace: async (location) => {
        calls.push(`replace ${JSON.stringify(location)}`)
      },
      text: (key) => `<${key}>`,
      ...overrides,
    }
    return { link, calls }
  }

  test('/compose opens the composer over the mail workspace with the valid addresses only', async () => {
    const { link, calls } = fakeLink({ query: { to: 'a@example.com;broken;b@example.org' } })
    await runEntryLink(link)
    expect(calls).toEqual(['replace "/mail"', 'compose ["a@example.com","b@example.org"]'])
  })

  test('/compose while a draft is open warns and leaves the draft alone', async () => {
    const { link, calls } = fakeLink({ composing: true, query: { to: 'a@example.com' } })
    await runEntryLink(link)
    expect(calls).toEqual(['replace "/mail"', 'toast error <links.draftOpen>'])
  })

  test('a user without mailboxes goes to the welcome screen and comes back to the link', async () => {
    const { link, calls } = fakeLink({ loaded: false, accounts: 0, path: '/settings/devices', fullPath: '/settings/devices', tab: 'devices' })
    await runEntryLink(link)
    expect(calls).toEqual(['loadAccounts', 'replace {"path":"/welcome","query":{"next":"/settings/devices"}}'])
  })

  test.each([
    ['/settings/devices', 'devices', 'settings devices'],
    ['/settings', undefined, 'settings general'],
    ['/settings/unknown', 'unknown', 'settings general'],
  ])('%s opens the settings on the right tab', async (path, tab, opened) => {
    const { link, calls } = fakeLink({ path, fullPath: path, tab })
    await runEntryLink(link)
    expect(calls).toEqual(['replace "/mail"', 'closeAddAccount', opened])
  })

  test.each(['/compose', '/settings/devices', '/oauth/complete'])(
    '%s does nothing but say so when the mailbox list cannot be loaded',
    async (path) => {
      const { link, calls } = fakeLink({ path, fullPath: path, loaded: false, loadAccounts: async () => calls.push('loadAccounts') })
      await runEntryLink(link)
      expect(calls).toEqual(['loadAccounts', 'replace "/mail"', 'toast error <links.accountsFailed>'])
    },
  )

  test('/oauth/complete reloads the mailboxes even when they were loaded and shows them', async () => {
    const { link, calls } = fakeLink({ path: '/oauth/complete', fullPath: '/oauth/complete' })
    await runEntryLink(link)
    expect(calls).toEqual(['loadAccounts', 'replace "/mail"', 'closeAddAccount', 'settings accounts'])
  })
})
