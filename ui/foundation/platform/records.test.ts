import { expect, test } from 'vitest'
import { DEFAULT_SETTINGS, settingsWithDefaults, type SettingsReply } from './records'

test.each<[string, SettingsReply | null | undefined, Partial<typeof DEFAULT_SETTINGS>]>([
  ['no record at all', undefined, {}],
  ['null', null, {}],
  ['an empty record', {}, {}],
  ['explicit false turns notifications and threads off', { notifications: false, threads: false }, { notifications: false, threads: false }],
  ['explicit true turns remote images on', { loadRemoteImages: true }, { loadRemoteImages: true }],
  ['a full record is kept', { theme: 'dark', language: 'ru', previewLines: 0, signature: '--\nAnn', mutedSenders: ['a@b.c'] }, { theme: 'dark', language: 'ru', previewLines: 0, signature: '--\nAnn', mutedSenders: ['a@b.c'] }],
])('settings defaults: %s', (_name, reply, overrides) => {
  expect(settingsWithDefaults(reply)).toEqual({ ...DEFAULT_SETTINGS, ...overrides })
})

test('members of the wrong kind take their defaults', () => {
  const junk = {
    theme: 'purple',
    language: 'de',
    notifications: 0,
    threads: null,
    loadRemoteImages: 'yes',
    previewLines: 7,
    signature: 5,
    mutedSenders: ['x@y.z', 3, null],
  } as unknown as SettingsReply
  expect(settingsWithDefaults(junk)).toEqual({ ...DEFAULT_SETTINGS, notifications: true, threads: true, mutedSenders: ['x@y.z'] })
})

test('the defaults are not shared with the result', () => {
  settingsWithDefaults({}).mutedSenders.push('a@b.c')
  expect(DEFAULT_SETTINGS.mutedSenders).toEqual([])
})
