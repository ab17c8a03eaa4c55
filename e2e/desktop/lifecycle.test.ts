// The desktop shell as a user meets it: the real executable on a private display and session bus.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { startService, type RunningService } from '../support/service.ts'
import { createProfile, launchDesktop, waitFor, type DesktopApp } from './support/desktop.ts'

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
