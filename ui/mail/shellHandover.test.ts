import { describe, expect, test } from 'vitest'
import { shellSession, type HandoverSources } from './shellHandover'

const texts: Record<string, string> = { 'notify.newMail': 'Новое письмо', 'notify.open': 'Открыть' }

function sources(overrides: Partial<HandoverSources> = {}): HandoverSources {
  return {
    token: 'secret-token',
    wsUrl: 'ws://127.0.0.1:1/api/v1/ws',
    userId: 'u1',
    settings: { notifications: true, mutedSenders: ['Boss@Example.com'] },
    folders: [
      { id: 'in1', accountId: 'a1', role: 'inbox', unreadCount: 3 },
      { id: 'arch', accountId: 'a1', role: 'archive', unreadCount: 9 },
      { id: 'in2', accountId: 'a2', role: 'inbox', unreadCount: 2 },
    ],
    text: (key) => texts[key]!,
    ...overrides,
  }
}

describe('the session handed to the shell', () => {
  test('carries the token, the notification rules, the texts in the page language and the inbox counts', () => {
    expect(shellSession(sources())).toEqual({
      token: 'secret-token',
      wsUrl: 'ws://127.0.0.1:1/api/v1/ws',
      userId: 'u1',
      notifications: true,
      mutedSenders: ['Boss@Example.com'],
      newMailText: 'Новое письмо',
      openText: 'Открыть',
      inboxFolders: [
        { id: 'in1', accountId: 'a1', role: 'inbox', unreadCount: 3 },
        { id: 'in2', accountId: 'a2', role: 'inbox', unreadCount: 2 },
      ],
    })
  })

  test.each([
    ['no token', { token: null }],
    ['no user', { userId: null }],
  ])('with %s there is nothing to hand over', (_name, overrides) => {
    expect(shellSession(sources(overrides))).toBeNull()
  })

  test('notifications switched off and no muted list reach the shell as such', () => {
    const session = shellSession(sources({ settings: { notifications: false } }))
    expect(session?.notifications).toBe(false)
    expect(session?.mutedSenders).toEqual([])
  })
})
