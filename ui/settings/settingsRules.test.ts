import { describe, expect, test } from 'vitest'
import type { Session } from '@/foundation/platform/records'
import { otherDevices, platformIcon, shownSettings, stripScrollDelta, thisDevice } from './settingsRules'

const session = (id: string, current?: boolean): Session => ({
  id,
  deviceName: `device ${id}`,
  platform: 'linux',
  lastSeenAt: '2026-12-01T10:00:00Z',
  ...(current === undefined ? {} : { current }),
})

describe('keeping the active tab visible', () => {
  test.each([
    ['inside with room', { left: 100, right: 140 }, 0],
    ['too close to the left edge', { left: 10, right: 60 }, -6],
    ['cut off on the left', { left: -30, right: 20 }, -46],
    ['too close to the right edge', { left: 250, right: 295 }, 11],
    ['exactly 16 px inside on both sides', { left: 16, right: 284 }, 0],
  ])('%s', (_name, button, delta) => {
    expect(stripScrollDelta({ left: 0, right: 300 }, button)).toBe(delta)
  })
})

describe('devices', () => {
  test('the service-marked entry is this device and never listed among the others', () => {
    const list = [session('a'), session('b', true), session('c')]
    const current = thisDevice(list, session('z'))
    expect(current?.id).toBe('b')
    expect(otherDevices(list, current).map((s) => s.id)).toEqual(['a', 'c'])
  })

  test('with no entry marked current, the signed-in session stands in and is left out of the others', () => {
    const list = [session('a'), session('b')]
    const current = thisDevice(list, session('b'))
    expect(current?.id).toBe('b')
    expect(otherDevices(list, current).map((s) => s.id)).toEqual(['a'])
  })

  test.each([
    ['ios', 'phone'],
    ['android', 'phone'],
    ['web', 'globe'],
    ['linux', 'desktop'],
    ['something-new', 'desktop'],
  ])('platform %s shows a %s', (platform, icon) => {
    expect(platformIcon(platform)).toBe(icon)
  })
})

test('a settings record with missing members shows System, Automatic, on, on, off and 2', () => {
  expect(shownSettings({})).toEqual({
    theme: 'system',
    language: 'auto',
    notifications: true,
    threads: true,
    loadRemoteImages: false,
    previewLines: 2,
    signature: '',
  })
  expect(shownSettings({ notifications: false, previewLines: 0, threads: false }).previewLines).toBe(0)
})
