import { describe, expect, test } from 'vitest'
import { MemoryStorage } from './platform/testPeer'
import { isSenderMuted, loadLocalSettings, normalizeEmail, saveLocalSettings, SETTINGS_KEY, shouldNotify } from './settings'

describe('sender predicates', () => {
  test('normalizeEmail trims and lower-cases', () => {
    expect(normalizeEmail('  Ann.Lee@Example.COM \n')).toBe('ann.lee@example.com')
  })

  test.each([
    { muted: ['ann@example.com'], email: '  ANN@Example.com ', expected: true },
    { muted: [' Ann@Example.com'], email: 'ann@example.com', expected: true },
    { muted: ['ann@example.com'], email: 'bob@example.com', expected: false },
    { muted: ['', ' '], email: '   ', expected: false },
    { muted: undefined, email: 'ann@example.com', expected: false },
  ])('isSenderMuted($email) with $muted is $expected', ({ muted, email, expected }) => {
    expect(isSenderMuted({ mutedSenders: muted as string[] }, email)).toBe(expected)
  })

  test.each([
    { notifications: undefined, muted: [], expected: true },
    { notifications: true, muted: [], expected: true },
    { notifications: false, muted: [], expected: false },
    { notifications: true, muted: ['ann@example.com'], expected: false },
  ])('shouldNotify with notifications $notifications and muted $muted is $expected', ({ notifications, muted, expected }) => {
    const settings = { notifications: notifications as boolean, mutedSenders: muted }
    expect(shouldNotify(settings, 'Ann@example.com')).toBe(expected)
  })
})

describe('the local copy', () => {
  test('never keeps muted senders, on write or on read', () => {
    const storage = new MemoryStorage()
    storage.setItem(SETTINGS_KEY, JSON.stringify({ theme: 'dark', mutedSenders: ['spy@example.com'] }))
    const loaded = loadLocalSettings(storage)
    expect(loaded.theme).toBe('dark')
    expect(loaded.mutedSenders).toEqual([])

    saveLocalSettings({ ...loaded, language: 'ru', mutedSenders: ['spy@example.com'] }, storage)
    const stored = JSON.parse(storage.getItem(SETTINGS_KEY) ?? 'null') as Record<string, unknown>
    expect(stored).not.toHaveProperty('mutedSenders')
    expect(stored).toMatchObject({ theme: 'dark', language: 'ru' })
  })

  test.each(['{not json', '[1,2]', '"dark"', 'null'])('unreadable copy %s gives the defaults', (text) => {
    const storage = new MemoryStorage()
    storage.setItem(SETTINGS_KEY, text)
    expect(loadLocalSettings(storage)).toMatchObject({ theme: 'system', language: 'auto', mutedSenders: [] })
  })

  test('storage that refuses access leaves the settings in memory', () => {
    const storage = new MemoryStorage(true)
    expect(loadLocalSettings(storage).theme).toBe('system')
    expect(() => saveLocalSettings(loadLocalSettings(storage), storage)).not.toThrow()
  })
})
