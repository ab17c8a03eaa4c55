// The sidebar's user menu, its update notice, and the sidebar as a drawer in a narrow window, against
// the local service: signing out leaves nothing of the user's mail for the next one; an update the
// shell offers can be installed from the sidebar; the drawer opens, closes on a folder or Escape and
// gives the focus back.
import assert from 'node:assert/strict'
import { describe } from 'node:test'
import type { CDPSession, Page } from 'playwright-core'
import { TEST_PASSWORD } from './support/accounts.ts'
import { browserTest, withServiceAndBrowser } from './support/browser.ts'
import { openWorkspace } from './support/mailbox.ts'
import { deliver, folderId, mailUser } from './support/mailUser.ts'

/** The keys of the offline cache's store, or null when the database does not exist. */
function cacheKeys(page: Page): Promise<string[] | null> {
  return page.evaluate(async () => {
    if (!(await indexedDB.databases()).some((db) => db.name === 'pelimo')) return null
    return new Promise<string[]>((resolve, reject) => {
      const open = indexedDB.open('pelimo')
      open.onerror = () => reject(open.error)
      open.onsuccess = () => {
        const db = open.result
        const keys = db.transaction('kv').objectStore('kv').getAllKeys()
        keys.onsuccess = () => {
          db.close()
          resolve(keys.result.map(String))
        }
        keys.onerror = () => reject(keys.error)
      }
    })
  })
}

type Point = readonly [number, number]

/** A one-finger drag through its points on the real touch input, as a phone's screen sends it. */
async function touchDrag(touch: CDPSession, [x0, y0]: Point, ...moves: Point[]): Promise<void> {
  await touch.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: x0, y: y0 }] })
  for (const [x, y] of moves) await touch.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x, y }] })
  await touch.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] })
}

/** Resolves once the page has drawn twice: whatever the last input changed is on screen by then. */
function settled(page: Page): Promise<void> {
  return page.evaluate(() => new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))))
}

describe('sidebar user menu, notices and drawer', () => {
  const suite = withServiceAndBrowser()

  browserTest(() => suite.browser, 'signing out from the user menu leaves no mail of that user for the next one to see', async (page) => {
    await openWorkspace(page, suite.service.url)
    const firstRow = page.getByRole('option').first()
    await firstRow.waitFor()
    const demoSubject = (await firstRow.locator('.subject').textContent())!.trim()
    // The view is in the offline cache before signing out, so there is something to leak.
    await page.waitForFunction(async () => {
      const request = indexedDB.open('pelimo')
      const db = await new Promise<IDBDatabase>((resolve) => (request.onsuccess = () => resolve(request.result)))
      const keys = await new Promise<IDBValidKey[]>((resolve) => {
        const all = db.transaction('kv').objectStore('kv').getAllKeys()
        all.onsuccess = () => resolve(all.result)
      })
      db.close()
      return keys.some((key) => String(key).startsWith('list:'))
    })

    await page.getByTestId('user-menu').click()
    await page.getByRole('menuitem', { name: 'Sign out' }).click()
    await page.waitForURL((url) => url.pathname === '/auth')
    await page.locator('input[name="email"]').waitFor()
    assert.equal(await page.evaluate(() => localStorage.getItem('pelimo.token')), null)
    assert.equal((await cacheKeys(page))?.some((key) => key.startsWith('list:') || key.startsWith('body:')) ?? false, false)

    // The next user's first page is held back: whatever the list shows meanwhile could only
    // come from what the previous user left behind.
    const next = await mailUser(suite.service, 'after-signout')
    await deliver(suite.service, next, { subject: 'For the next user only', from: { name: 'Nia', email: 'nia@example.com' } })
    await suite.service.control('POST', '/faults', { path: '/mail/messages', method: 'GET', mode: 'hold', user: next.email, count: 1 })
    await page.locator('input[name="email"]').fill(next.email)
    await page.locator('input[name="password"]').fill(TEST_PASSWORD)
    await page.locator('button[type="submit"]').click()
    const held = await suite.service.control<{ reached: boolean }>('GET', '/held?min=1&timeoutMs=20000')
    assert.equal(held.reached, true)
    await page.getByTestId('folder-sidebar').waitFor()
    await page.locator(`section.account [title="${next.email}"]`).waitFor()
    assert.equal(await page.getByRole('option').count(), 0)
    assert.equal(await page.getByText(demoSubject).count(), 0)
    assert.equal(await page.locator('section.account').count(), 1)

    await suite.service.control('POST', '/held/release', {})
    await page.getByRole('option', { name: /For the next user only/ }).waitFor()
    assert.equal(await page.getByText(demoSubject).count(), 0)
  })

  browserTest(() => suite.browser, 'an update offered by the shell shows in the sidebar; installing it disables the button until it fails', async (page) => {
    // The shell's bridge, answered in the page: the updater finds a newer version and its install
    // waits for the test. Everything else the shell would answer is empty.
    await page.addInitScript(`{
      const installs = []
      window.__failInstall = (why) => installs.shift()?.(new Error(why))
      window.__PELIMO_BRIDGE__ = Object.freeze({
        invoke(command) {
          if (command === 'plugin:updater|check') {
            return Promise.resolve({ rid: 7, currentVersion: '1.0.0', version: '1.4.2', date: '', body: '', rawJson: {} })
          }
          if (command === 'plugin:updater|download_and_install') return new Promise((_resolve, reject) => installs.push(reject))
          if (command === 'plugin:app|version') return Promise.resolve('1.0.0')
          return Promise.resolve(null)
        },
        listen: () => Promise.resolve(() => undefined),
      })
    }`)
    await page.clock.install()
    await openWorkspace(page, suite.service.url)
    const notice = page.getByTestId('update-notice')
    // The first check runs a few seconds after start.
    await page.clock.fastForward(10_000)
    await notice.getByText('Update 1.4.2 is available').waitFor()
    const button = notice.getByRole('button')
    assert.equal((await button.textContent())?.trim(), 'Install and restart')

    await button.click()
    await notice.getByRole('button', { name: 'Installing…' }).waitFor()
    assert.equal(await button.isDisabled(), true)
    await page.evaluate(() => (window as unknown as { __failInstall: (why: string) => void }).__failInstall('disk full'))
    await page.getByTestId('toast').filter({ hasText: 'disk full' }).waitFor()
    await notice.getByRole('button', { name: 'Install and restart' }).waitFor()
    assert.equal(await button.isDisabled(), false)
    assert.equal(await page.getByTestId('verify-notice').count(), 0)
  })

  browserTest(
    () => suite.browser,
    'in a narrow window the sidebar is a drawer: a folder click or Escape closes it and the focus goes back',
    async (page) => {
      const user = await mailUser(suite.service, 'drawer')
      const archive = await folderId(user, 'archive')
      await deliver(suite.service, user, { subject: 'Drawer mail' })
      await page.goto(`${suite.service.url}/startup.css`)
      await page.evaluate((token) => localStorage.setItem('pelimo.token', token), user.token)
      await page.goto(`${suite.service.url}/mail`)
      const menu = page.getByRole('button', { name: 'Mailboxes' })
      await menu.waitFor()
      // No sidebar pane beside the list.
      assert.equal(await page.getByTestId('folder-sidebar').count(), 0)

      const drawer = page.getByTestId('sidebar-drawer')
      await menu.click()
      await drawer.getByTestId('folder-sidebar').waitFor()
      await drawer.getByRole('button', { name: 'Close' }).waitFor()
      await drawer.locator(`li[data-folder-id="${archive}"] .folder-main`).click()
      await drawer.waitFor({ state: 'detached' })
      await page.waitForURL((url) => url.pathname === `/mail/${archive}`)
      await page.getByRole('heading', { name: 'Archive' }).waitFor()

      await menu.click()
      await drawer.getByTestId('folder-sidebar').waitFor()
      await page.keyboard.press('Escape')
      await drawer.waitFor({ state: 'detached' })
      await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Mailboxes')
      assert.equal(new URL(page.url()).pathname, `/mail/${archive}`)

      // The drawer's own close button does the same.
      await menu.click()
      await drawer.getByRole('button', { name: 'Close' }).click()
      await drawer.waitFor({ state: 'detached' })
      await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Mailboxes')
    },
    { viewport: { width: 900, height: 800 } },
  )

  browserTest(
    () => suite.browser,
    'on a touch screen a swipe from the left edge opens the drawer; other drags and a mouse do not',
    async (page, context) => {
      const user = await mailUser(suite.service, 'edge-swipe')
      await deliver(suite.service, user, { subject: 'Swipe mail' })
      await page.goto(`${suite.service.url}/startup.css`)
      await page.evaluate((token) => localStorage.setItem('pelimo.token', token), user.token)
      await page.goto(`${suite.service.url}/mail`)
      await page.getByRole('option').first().waitFor()
      const touch = await context.newCDPSession(page)
      const drawer = page.getByTestId('sidebar-drawer')
      // Gestures run over the row: its own rules keep the browser from panning sideways, as they
      // do on a phone.
      const row = (await page.getByRole('option').first().boundingBox())!
      const y = Math.round(row.y + row.height / 2)
      const edge = Math.round(row.x + 6)
      // Four steps across, a pixel down each.
      const across = (x: number, to: number): [Point, ...Point[]] => [
        [x, y],
        ...[1, 2, 3, 4].map((step): Point => [x + ((to - x) * step) / 4, y + step]),
      ]

      const ignored: [string, () => Promise<void>][] = [
        ['a drag that starts away from the edge', () => touchDrag(touch, ...across(edge + 50, edge + 210))],
        ['a drag too short to open', () => touchDrag(touch, ...across(edge, edge + 30))],
        ['a drag that goes down rather than across', () => touchDrag(touch, [edge, y], [edge + 4, y + 30], [edge + 8, y + 60], [edge + 12, y + 90])],
        [
          'a mouse drag from the edge',
          async () => {
            await page.mouse.move(edge, y)
            await page.mouse.down()
            await page.mouse.move(edge + 200, y + 2, { steps: 4 })
            // Let go below the row, so that the drag is no click on it.
            await page.mouse.move(edge + 200, y + 250)
            await page.mouse.up()
          },
        ],
      ]
      for (const [what, gesture] of ignored) {
        await gesture()
        await settled(page)
        assert.equal(await drawer.count(), 0, `${what} leaves the drawer closed`)
        assert.equal(new URL(page.url()).pathname, '/mail', `${what} leaves the list in place`)
      }

      await touchDrag(touch, ...across(edge, edge + 200))
      await drawer.getByTestId('folder-sidebar').waitFor()
    },
    { viewport: { width: 600, height: 800 }, hasTouch: true },
  )
})
