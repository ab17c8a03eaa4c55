// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { FakeBridge, settle } from './platform/fakeBridge'
import { CHECK_INTERVAL_MS, FIRST_CHECK_DELAY_MS, checkForUpdates, checkOnce, runningVersion, type UpdateSlot } from './updates'
import { setLanguage } from './i18n'

const offer = (version: string, rid = 1) => ({ rid, currentVersion: '1.0.0', version, date: '', body: '', rawJson: {} })

function slot(): UpdateSlot & { toasts: Array<[string, string | undefined]> } {
  const toasts: Array<[string, string | undefined]> = []
  return { update: null, updating: false, toasts, toast: (text, kind) => void toasts.push([text, kind]) }
}

let bridge: FakeBridge
beforeEach(() => {
  setLanguage('en')
  bridge = new FakeBridge()
  window.__PELIMO_BRIDGE__ = bridge
})
afterEach(() => {
  delete window.__PELIMO_BRIDGE__
  vi.useRealTimers()
})

describe('checks', () => {
  test('run 8 s after start and then every six hours from start, only in the desktop shell', async () => {
    vi.useFakeTimers()
    bridge.answer('plugin:updater|check', () => null)
    const stopBrowser = checkForUpdates(slot(), false)
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS + FIRST_CHECK_DELAY_MS)
    expect(bridge.commands()).toEqual([])
    stopBrowser()

    const stop = checkForUpdates(slot(), true)
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS - 1)
    expect(bridge.commands()).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(bridge.commands()).toEqual(['plugin:updater|check'])
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS - FIRST_CHECK_DELAY_MS)
    expect(bridge.commands()).toHaveLength(2)
    stop()
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS * 2)
    expect(bridge.commands()).toHaveLength(2)
  })

  test.each([
    ['nothing newer', () => null],
    ['a failing check', () => Promise.reject(new Error('the update service cannot be reached'))],
  ])('%s offers nothing and shows nothing', async (_name, answer) => {
    bridge.answer('plugin:updater|check', answer)
    const target = slot()
    await checkOnce(target)
    expect(target.update).toBeNull()
    expect(target.toasts).toEqual([])
  })

  test('a newer offer replaces the previous one; nothing newer later withdraws it', async () => {
    const target = slot()
    bridge.answer('plugin:updater|check', () => offer('1.1.0', 1))
    await checkOnce(target)
    expect(target.update?.version).toBe('1.1.0')
    bridge.answer('plugin:updater|check', () => offer('1.2.0', 2))
    await checkOnce(target)
    expect(target.update?.version).toBe('1.2.0')
    bridge.answer('plugin:updater|check', () => Promise.reject(new Error('offline')))
    await checkOnce(target)
    expect(target.update?.version).toBe('1.2.0')
    bridge.answer('plugin:updater|check', () => null)
    await checkOnce(target)
    expect(target.update).toBeNull()
  })

  test('nothing newer while an install runs leaves the offer alone', async () => {
    const target = slot()
    bridge.answer('plugin:updater|check', () => offer('1.1.0'))
    await checkOnce(target)
    target.updating = true
    bridge.answer('plugin:updater|check', () => null)
    await checkOnce(target)
    expect(target.update?.version).toBe('1.1.0')
  })
})

describe('install', () => {
  test('installs the update it was found with, then restarts; busy while it runs', async () => {
    const target = slot()
    bridge.answer('plugin:updater|check', () => offer('1.1.0', 7))
    await checkOnce(target)
    let finish: (value: null) => void = () => {}
    bridge.answer('plugin:updater|download_and_install', () => new Promise((resolve) => (finish = resolve)))
    const installing = target.update!.install()
    await settle()
    expect(target.updating).toBe(true)
    expect(bridge.commands()).not.toContain('plugin:process|restart')
    finish(null)
    await installing
    expect(bridge.argsOf('plugin:updater|download_and_install')).toEqual([{ rid: 7 }])
    expect(bridge.commands().at(-1)).toBe('plugin:process|restart')
    expect(target.updating).toBe(false)
  })

  test.each([
    ['a refused package', 'the update was refused: the signature does not match the file'],
    ['a system-owned installation', "This installation (/usr/bin/pelimo) belongs to the system's package manager: update it through the package manager."],
  ])('%s: the error is shown, the offer stays and the button is free again', async (_name, error) => {
    const target = slot()
    bridge.answer('plugin:updater|check', () => offer('1.1.0'))
    await checkOnce(target)
    bridge.answer('plugin:updater|download_and_install', () => Promise.reject(new Error(error)))
    await target.update!.install()
    expect(target.toasts).toEqual([[`The update could not be installed: ${error}`, 'error']])
    expect(target.update?.version).toBe('1.1.0')
    expect(target.updating).toBe(false)
    expect(bridge.commands()).not.toContain('plugin:process|restart')
  })
})

test('the running version is the shell\'s inside the shell', async () => {
  bridge.answer('plugin:app|version', () => '1.0.3')
  await expect(runningVersion(true)).resolves.toBe('1.0.3')
  await expect(runningVersion(false)).resolves.toMatch(/^\d+\.\d+\.\d+/)
})
