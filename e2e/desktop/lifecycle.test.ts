// The desktop shell as a user meets it: the real executable on a private display and session bus.
import assert from 'node:assert/strict'
import { spawn, type ChildProcess } from 'node:child_process'
import { after, before, describe, test } from 'node:test'
import { startService, type RunningService } from '../support/service.ts'
import { createProfile, launchDesktop, stopAll, waitFor, type DesktopApp } from './support/desktop.ts'
import { startPeer } from './support/peers.ts'

const isVisible = async (app: DesktopApp) => (await app.invoke('plugin:window|is_visible')).value

describe('desktop shell life cycle', () => {
  let service: RunningService
  before(async () => {
    service = await startService()
  })
  after(async () => {
    await service?.stop()
  })

  test('the embedded UI loads from the application origin and local storage survives a restart', async () => {
    const profile = createProfile()
    try {
      const first = await launchDesktop({ profile })
      try {
        const page = await first.execute<{ href: string; origin: string; secure: boolean; mounted: boolean }>(
          `return { href: location.origin + location.pathname, origin: location.origin, secure: window.isSecureContext,
                    mounted: document.querySelector('[data-testid="app-root"]') !== null }`,
        )
        // The route follows a hash sign on the embedded start page.
        assert.equal(page.href, 'app://pelimo/index.html')
        assert.equal(page.origin, 'app://pelimo')
        assert.equal(page.secure, true)
        assert.equal(page.mounted, true)
        await first.execute(`localStorage.setItem('pelimo.shell-test', 'kept across restarts')`)
        // The browser database is the offline cache's home: it must survive too.
        await first.execute(`return new Promise((resolve, reject) => {
          const open = indexedDB.open('pelimo-shell-test', 1)
          open.onupgradeneeded = () => open.result.createObjectStore('kv')
          open.onerror = () => reject(open.error)
          open.onsuccess = () => {
            const tx = open.result.transaction('kv', 'readwrite')
            tx.objectStore('kv').put('stored', 'k')
            tx.oncomplete = () => { open.result.close(); resolve(true) }
            tx.onerror = () => reject(tx.error)
          }
        })`)
      } finally {
        await first.stop()
      }
      const second = await launchDesktop({ profile })
      try {
        assert.equal(await second.execute(`return localStorage.getItem('pelimo.shell-test')`), 'kept across restarts')
        const stored = await second.execute(`return new Promise((resolve, reject) => {
          const open = indexedDB.open('pelimo-shell-test', 1)
          open.onerror = () => reject(open.error)
          open.onsuccess = () => {
            const get = open.result.transaction('kv').objectStore('kv').get('k')
            get.onsuccess = () => { open.result.close(); resolve(get.result) }
            get.onerror = () => reject(get.error)
          }
        })`)
        assert.equal(stored, 'stored')
      } finally {
        await second.stop()
      }
    } finally {
      profile.remove()
    }
  })

  test('the page reaches the local service from the application origin (fetch and WebSocket)', async () => {
    const app = await launchDesktop()
    try {
      const reached = await app.execute<{ status: number; socket: string }>(
        `const reply = await fetch(arguments[0] + '/api/v1/me')
         const socket = await new Promise((resolve) => {
           const ws = new WebSocket(arguments[0].replace(/^http/, 'ws') + '/api/v1/ws')
           ws.onopen = () => { ws.close(); resolve('open') }
           ws.onerror = () => resolve('error')
         })
         return { status: reply.status, socket }`,
        service.url,
      )
      // 401 is the service's own answer: the cross-origin request went through.
      assert.deepEqual(reached, { status: 401, socket: 'open' })
    } finally {
      await app.stop()
    }
  })

  test('closing the window with default preferences hides it, and a second launch brings it back without a second window', async () => {
    const app = await launchDesktop()
    try {
      const pid = await app.pid()
      assert.ok(pid)
      assert.deepEqual(await app.windows(), [{ id: (await app.windows())[0]?.id, viewable: true }])
      await app.closeWindow()
      await waitFor('the window to hide', async () => (await isVisible(app)) === false)
      assert.equal(await app.pid(), pid, 'the process keeps running')
      assert.deepEqual(
        (await app.windows()).map((w) => w.viewable),
        [false],
      )

      const again = await app.launchAgain()
      assert.equal(again.code, 0, again.stderr)
      await waitFor('the window to come back', async () => (await isVisible(app)) === true)
      assert.equal(await app.pid(), pid, 'the first instance is the one that shows')
      assert.deepEqual((await app.invoke('plugin:window|get_all_windows')).value, ['main'])
      assert.deepEqual(
        (await app.windows()).map((w) => w.viewable),
        [true],
      )
      // The page kept running while hidden: same document, bridge still there.
      assert.equal(await app.execute(`return typeof window.__PELIMO_BRIDGE__.invoke`), 'function')
    } finally {
      await app.stop()
    }
  })

  test('after set_desktop_prefs with closeToTray false, closing the window ends the process', async () => {
    const app = await launchDesktop()
    try {
      assert.deepEqual(await app.invoke('set_desktop_prefs', { closeToTray: false }), { ok: true, value: null })
      assert.ok(await app.pid())
      await app.closeWindow()
      await waitFor('the process to end', async () => (await app.pid()) === null)
    } finally {
      await app.stop()
    }
  })

  test('a rejected set_desktop_prefs changes nothing: closing still hides', async () => {
    const app = await launchDesktop()
    try {
      const refused = await app.invoke('set_desktop_prefs', { closeToTray: 'no' })
      assert.equal(refused.ok, false)
      assert.match(refused.error ?? '', /^invalid argument `closeToTray` of command `set_desktop_prefs`/)
      await app.closeWindow()
      await waitFor('the window to hide', async () => (await isVisible(app)) === false)
      assert.ok(await app.pid())
    } finally {
      await app.stop()
    }
  })

  test('"--hidden" starts with the window hidden and the page loaded; show_main_window shows it', async () => {
    const app = await launchDesktop({ args: ['--hidden'] })
    try {
      assert.equal(await isVisible(app), false)
      assert.deepEqual(
        (await app.windows()).filter((w) => w.viewable),
        [],
      )
      assert.equal(await app.execute(`return document.querySelector('[data-testid="app-root"]') !== null`), true)
      assert.deepEqual(await app.invoke('show_main_window'), { ok: true, value: null })
      await waitFor('the window to show', async () => (await isVisible(app)) === true)
      assert.equal((await app.windows()).filter((w) => w.viewable).length, 1)
    } finally {
      await app.stop()
    }
  })

  test('a second launch while started hidden shows the window', async () => {
    const app = await launchDesktop({ args: ['--hidden'] })
    try {
      const again = await app.launchAgain(['--hidden'])
      assert.equal(again.code, 0, again.stderr)
      // The later launch's own flags are ignored: it brings the running window forward.
      await waitFor('the window to show', async () => (await isVisible(app)) === true)
      assert.equal((await app.windows()).length, 1)
    } finally {
      await app.stop()
    }
  })
})

describe('without a tray host (stock GNOME)', () => {
  let service: RunningService
  let windowManager: ChildProcess | null = null
  before(async () => {
    service = await startService()
    // Minimising is the window manager's business, as on any desktop.
    windowManager = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' })
  })
  after(async () => {
    await stopAll(
      () => service?.stop(),
      () => windowManager?.kill('SIGTERM'),
    )
  })

  const state = async (app: DesktopApp) => ({
    visible: (await app.invoke('plugin:window|is_visible')).value,
    minimized: (await app.invoke('plugin:window|is_minimized')).value,
  })

  test('closing the window minimises it instead of leaving an unreachable process', async () => {
    const app = await launchDesktop({ trayHost: false })
    try {
      await app.closeWindow()
      await waitFor('the window to minimise', async () => (await state(app)).minimized === true)
      assert.deepEqual(await state(app), { visible: true, minimized: true })
      assert.ok(await app.pid())
      assert.deepEqual(await app.invoke('show_main_window'), { ok: true, value: null })
      await waitFor('the window to come back', async () => (await state(app)).minimized === false)
    } finally {
      await app.stop()
    }
  })

  test('"--hidden" starts minimised, and hides once a tray host takes the icon', async () => {
    const app = await launchDesktop({ trayHost: false, args: ['--hidden'] })
    try {
      await waitFor('the window to be minimised', async () => (await state(app)).minimized === true)
      assert.equal((await state(app)).visible, true, 'reachable from the taskbar')
      const host = await startPeer('status_notifier_watcher.py', app.bus.address)
      try {
        await host.next((e) => e.event === 'registered')
        await waitFor('the window to hide', async () => (await state(app)).visible === false)
        // From now on the tray is there: closing hides, as on any desktop with one.
        await app.invoke('show_main_window')
        await waitFor('the window to show', async () => (await state(app)).visible === true)
        await app.closeWindow()
        await waitFor('the window to hide again', async () => (await state(app)).visible === false)
      } finally {
        await host.stop()
      }
    } finally {
      await app.stop()
    }
  })
})
