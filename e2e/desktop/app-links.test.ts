// App links and desktop preferences in the real shell: links handed to a launch reach the UI's
// router through the link queue, and the stored preferences reach the shell at every start.
import assert from 'node:assert/strict'
import { existsSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { startService, type RunningService } from '../support/service.ts'
import { APP_ID, createProfile, launchDesktop, waitFor, type DesktopApp } from './support/desktop.ts'

/** The route the page shows: the part after the hash sign of the embedded start page. */
async function route(app: DesktopApp): Promise<{ path: string; next: string | null }> {
  return app.execute(`
    const hash = location.hash.replace(/^#/, '')
    const cut = hash.indexOf('?')
    const path = cut < 0 ? hash : hash.slice(0, cut)
    return { path, next: new URLSearchParams(cut < 0 ? '' : hash.slice(cut + 1)).get('next') }`)
}

/** Signed out, every app link to a screen that needs a session lands on sign-in carrying it as `next`. */
async function waitForSignInWithNext(app: DesktopApp, next: string): Promise<void> {
  let shown: { path: string; next: string | null } | undefined
  try {
    await waitFor(`sign-in with next ${next}`, async () => {
      shown = await route(app)
      return shown.path === '/auth' && shown.next === next
    })
  } catch (error) {
    throw new Error(`${String(error)}; the page shows ${JSON.stringify(shown)}`)
  }
}

const isVisible = async (app: DesktopApp) => (await app.invoke('plugin:window|is_visible')).value === true
const autostartEntry = (app: DesktopApp) => join(app.profile.env.XDG_CONFIG_HOME ?? '', 'autostart', `${APP_ID}.desktop`)

describe('desktop app links', () => {
  let service: RunningService
  before(async () => {
    service = await startService()
  })
  after(async () => {
    await service?.stop()
  })

  test('a link given to the first launch opens its screen once the start route is settled', async () => {
    const app = await launchDesktop({ args: ['pelimo://settings/devices'] })
    try {
      await waitForSignInWithNext(app, '/settings/devices')
    } finally {
      await app.stop()
    }
  })

  test('pelimo: and mailto: links given to a second launch open in the running window', async () => {
    const app = await launchDesktop()
    try {
      await waitFor('the start route', async () => (await route(app)).path === '/auth')
      await app.closeWindow()
      await waitFor('the window to hide', async () => !(await isVisible(app)))

      const again = await app.launchAgain(['pelimo://mail/inbox'])
      assert.equal(again.code, 0, again.stderr)
      await waitForSignInWithNext(app, '/mail/inbox')
      await waitFor('the window to show', () => isVisible(app))
      assert.equal((await app.windows()).length, 1)

      await app.launchAgain(['mailto:carol@example.com?subject=Hello%20there'])
      await waitForSignInWithNext(app, '/compose?to=carol%40example.com&subject=Hello+there')
    } finally {
      await app.stop()
    }
  })

  test('a hostile link given to a second launch changes nothing', async () => {
    const app = await launchDesktop()
    try {
      await waitFor('the start route', async () => (await route(app)).path === '/auth')
      // Every opened link is a new history entry; record each address pushed from now on.
      await app.execute(`
        window.__routes = []
        const push = history.pushState.bind(history)
        history.pushState = (state, title, url) => {
          window.__routes.push(String(url))
          return push(state, title, url)
        }`)
      for (const link of ['pelimo://admin', 'pelimo://mail/a.b', 'pelimo://mail:8080/inbox', 'pelimo://u:p@mail/inbox']) {
        const again = await app.launchAgain([link])
        assert.equal(again.code, 0, again.stderr)
      }
      // A valid link after them proves the queue went on; the refused ones left no route behind.
      await app.launchAgain(['pelimo://settings/profile'])
      await waitForSignInWithNext(app, '/settings/profile')
      const routes = await app.execute<string[]>('return window.__routes')
      assert.ok(routes.length > 0, 'the valid link moved the router')
      for (const address of routes) assert.match(decodeURIComponent(address), /#\/auth\?next=\/settings\/profile$/)
    } finally {
      await app.stop()
    }
  })
})

describe('desktop preferences at start', () => {
  let service: RunningService
  before(async () => {
    service = await startService()
  })
  after(async () => {
    await service?.stop()
  })

  test('without stored preferences start at login is switched off and closing keeps running', async () => {
    const app = await launchDesktop()
    try {
      assert.deepEqual(await app.invoke('plugin:autostart|enable'), { ok: true, value: null })
      assert.equal(existsSync(autostartEntry(app)), true)
      await app.execute('location.reload()')
      await waitFor('start at login to be switched off', async () => !existsSync(autostartEntry(app)))
      await app.closeWindow()
      await waitFor('the window to hide', async () => !(await isVisible(app)))
      assert.ok(await app.pid(), 'the process keeps running in the tray')
    } finally {
      await app.stop()
    }
  })

  test('stored preferences are pushed at every start: start at login follows, closing ends the process', async () => {
    const profile = createProfile()
    try {
      const first = await launchDesktop({ profile })
      try {
        await first.execute(`localStorage.setItem('pelimo.desktop', JSON.stringify({ closeToTray: false, autostart: true }))`)
      } finally {
        await first.stop()
      }
      const second = await launchDesktop({ profile })
      try {
        await waitFor('start at login to be switched on', async () => existsSync(autostartEntry(second)))
        assert.deepEqual(await second.invoke('plugin:autostart|is_enabled'), { ok: true, value: true })
        await second.closeWindow()
        await waitFor('the process to end', async () => (await second.pid()) === null)
      } finally {
        await second.stop()
      }
    } finally {
      profile.remove()
    }
  })
})
