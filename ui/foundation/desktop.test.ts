// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { FakeBridge, settle } from './platform/fakeBridge'

type Desktop = typeof import('./desktop')

async function loadDesktop(bridge?: FakeBridge): Promise<Desktop> {
  vi.resetModules()
  if (bridge) window.__PELIMO_BRIDGE__ = bridge
  else delete window.__PELIMO_BRIDGE__
  return import('./desktop')
}

beforeEach(() => localStorage.clear())
afterEach(() => {
  delete window.__PELIMO_BRIDGE__
})

describe('desktop preferences', () => {
  test.each([
    ['nothing stored', null, { closeToTray: true, autostart: false }],
    ['a full record', '{"closeToTray":false,"autostart":true}', { closeToTray: false, autostart: true }],
    ['one member', '{"autostart":true}', { closeToTray: true, autostart: true }],
    ['unreadable JSON', '{closeToTray:', { closeToTray: true, autostart: false }],
    ['members of the wrong kind', '{"closeToTray":"no","autostart":1}', { closeToTray: true, autostart: false }],
    ['not a record', '[false]', { closeToTray: true, autostart: false }],
  ])('loadDesktopPrefs with %s', async (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem('pelimo.desktop', stored)
    const desktop = await loadDesktop()
    expect(desktop.loadDesktopPrefs()).toEqual(expected)
  })

  test.each([
    // [stored record, start at login before, commands after set_desktop_prefs]
    ['defaults turn start at login off when it was on', null, true, { closeToTray: true }, ['plugin:autostart|is_enabled', 'plugin:autostart|disable']],
    ['defaults leave start at login off', null, false, { closeToTray: true }, ['plugin:autostart|is_enabled']],
    ['autostart turns it on when off', '{"closeToTray":false,"autostart":true}', false, { closeToTray: false }, ['plugin:autostart|is_enabled', 'plugin:autostart|enable']],
    ['autostart leaves it on', '{"autostart":true}', true, { closeToTray: true }, ['plugin:autostart|is_enabled']],
  ])('start-up push: %s', async (_name, stored, enabled, prefsArgs, autostartCommands) => {
    if (stored !== null) localStorage.setItem('pelimo.desktop', stored)
    const bridge = new FakeBridge().answer('plugin:autostart|is_enabled', () => enabled)
    const desktop = await loadDesktop(bridge)
    await desktop.applyDesktopPrefs(desktop.loadDesktopPrefs())
    expect(bridge.commands()).toEqual(['set_desktop_prefs', ...autostartCommands])
    expect(bridge.argsOf('set_desktop_prefs')).toEqual([prefsArgs])
  })

  test('applying stores the record and survives every shell failure', async () => {
    const bridge = new FakeBridge()
    for (const command of ['set_desktop_prefs', 'plugin:autostart|enable']) {
      bridge.answer(command, () => {
        throw new Error('refused')
      })
    }
    bridge.answer('plugin:autostart|is_enabled', () => false)
    const desktop = await loadDesktop(bridge)
    await expect(desktop.applyDesktopPrefs({ closeToTray: false, autostart: true })).resolves.toBeUndefined()
    expect(JSON.parse(localStorage.getItem('pelimo.desktop') ?? '')).toEqual({ closeToTray: false, autostart: true })
    expect(bridge.commands()).toEqual(['set_desktop_prefs', 'plugin:autostart|is_enabled', 'plugin:autostart|enable'])
  })

  test('in a browser applying does nothing', async () => {
    const desktop = await loadDesktop()
    await desktop.applyDesktopPrefs({ closeToTray: false, autostart: true })
    expect(localStorage.getItem('pelimo.desktop')).toBeNull()
  })
})

describe('badge', () => {
  test('sends a value once, and again only when it changes', async () => {
    const bridge = new FakeBridge()
    const desktop = await loadDesktop(bridge)
    for (const count of [3, 3, 0, 0, 5, 3]) desktop.updateBadge(count)
    expect(bridge.argsOf('set_badge')).toEqual([{ count: 3 }, { count: 0 }, { count: 5 }, { count: 3 }])
  })

  test('a failed value is not retried; counts outside the range are brought into it', async () => {
    const bridge = new FakeBridge().answer('set_badge', () => {
      throw new Error('no launcher')
    })
    const desktop = await loadDesktop(bridge)
    desktop.updateBadge(2)
    await settle()
    desktop.updateBadge(2)
    desktop.updateBadge(-1)
    desktop.updateBadge(0)
    desktop.updateBadge(2.7)
    desktop.updateBadge(Number.NaN)
    desktop.updateBadge(1e12)
    await settle()
    expect(bridge.argsOf('set_badge')).toEqual([{ count: 2 }, { count: 0 }, { count: 2 }, { count: 0 }, { count: 4294967295 }])
  })

  test('in a browser nothing is sent, not even to a bridge object planted after the start', async () => {
    const desktop = await loadDesktop()
    const planted = new FakeBridge()
    window.__PELIMO_BRIDGE__ = planted
    desktop.updateBadge(4)
    await settle()
    expect(planted.commands()).toEqual([])
  })
})

describe('tray compose', () => {
  test('each tray event calls the handler until unsubscribed', async () => {
    const bridge = new FakeBridge()
    const desktop = await loadDesktop(bridge)
    let composed = 0
    const stop = await desktop.onTrayCompose(() => (composed += 1))
    bridge.emit('tray:compose', null)
    bridge.emit('tray:compose', null)
    stop()
    bridge.emit('tray:compose', null)
    expect(composed).toBe(2)
  })

  test('a refused subscription resolves to a harmless stop, and a later one still works', async () => {
    const bridge = new FakeBridge()
    const listen = bridge.listen.bind(bridge)
    bridge.listen = async () => {
      throw new Error('not allowed')
    }
    const desktop = await loadDesktop(bridge)
    let composed = 0
    const refused = await desktop.onTrayCompose(() => (composed += 1))
    refused()
    bridge.listen = listen
    const stop = await desktop.onTrayCompose(() => (composed += 10))
    expect(bridge.listening('tray:compose')).toBe(1)
    bridge.emit('tray:compose', null)
    stop()
    bridge.emit('tray:compose', null)
    expect([composed, bridge.listening('tray:compose')]).toEqual([10, 0])
  })
})
