// The first screen of the next start: the workspace keeps what it showed when the page goes away,
// the entry page paints it before any of the application's code has loaded, and the workspace
// replaces it where it stands. It belongs to the session that kept it.
import assert from 'node:assert/strict'
import { describe } from 'node:test'
import type { Page, Route } from 'playwright-core'
import { browserTest, withServiceAndBrowser } from './support/browser.ts'
import { deliver, mailUser, openMail, type MailUser } from './support/mailUser.ts'
import { readStorage, seedStorage } from './support/storage.ts'

const SNAPSHOT = '#startup-snapshot'
// Subjects and names as a stranger may write them: markup, a closing script tag, entities.
const HOSTILE = [
  '<img src=x onerror="window.__pwned=1">',
  '</script><script>window.__pwned=1</script>',
  '"><svg onload="window.__pwned=1">',
  '&lt;b&gt;not bold&lt;/b&gt; & <b>bold</b>',
]

/** Opens the inbox as `user` with `subjects` in it, and leaves: leaving keeps the snapshot. */
async function keepInbox(page: Page, url: string, user: MailUser, subjects: string[]): Promise<void> {
  for (const subject of subjects) await deliver(suite.service, user, { subject, from: { name: subject, email: 'stranger@example.org' } })
  await openMail(page, suite.service, user)
  await page.goto(`${url}/mail/inbox`)
  for (const subject of subjects) await page.locator('.row .subject', { hasText: subject }).first().waitFor()
  await page.goto(`${url}/startup.css`)
}

/** Holds the mail page's code back until `release` is called. */
async function holdMailPage(page: Page): Promise<() => Promise<void>> {
  const held: Route[] = []
  let holding = true
  const pattern = /\/assets\/MailPage-[^/]*\.js$/
  await page.route(pattern, (route) => (holding ? held.push(route) : route.continue()))
  return async () => {
    holding = false
    for (const route of held.splice(0)) await route.continue()
    await page.unroute(pattern)
  }
}

/** The snapshot's boxes that hold a text, by text. */
function snapshotTexts(page: Page): Promise<Record<string, { x: number; y: number }>> {
  return page.$$eval(`${SNAPSHOT} > div`, (boxes) =>
    Object.fromEntries(
      boxes
        .filter((box) => box.textContent)
        .map((box) => {
          const rect = box.getBoundingClientRect()
          return [box.textContent, { x: rect.left, y: rect.top }]
        }),
    ),
  )
}

let suite: ReturnType<typeof withServiceAndBrowser>

describe('the first screen kept for the next start', () => {
  suite = withServiceAndBrowser()
  const options = { serviceWorkers: 'block' as const, viewport: { width: 1280, height: 800 } }

  browserTest(
    () => suite.browser,
    'is painted before the workspace loads, with hostile subjects as text, and the workspace replaces it where it stands',
    async (page) => {
      const user = await mailUser(suite.service, 'snapshot-paint')
      const subjects = ['Quarterly figures, first draft', ...HOSTILE]
      await keepInbox(page, suite.service.url, user, subjects)
      const kept = await readStorage(page, 'pelimo.snapshot')
      assert.ok(kept, 'leaving the workspace keeps a snapshot')
      assert.ok(kept.length < 24_000, `the snapshot stays small (${kept.length} characters)`)

      const release = await holdMailPage(page)
      await page.goto(`${suite.service.url}/mail/inbox`)
      await page.locator(SNAPSHOT).waitFor()
      assert.equal(await page.getByTestId('mail-page').count(), 0, 'the workspace has not mounted yet')
      assert.equal(await page.locator('#startup-splash').count(), 0, 'the snapshot takes the splash’s place')
      const painted = await snapshotTexts(page)
      for (const subject of subjects) assert.ok(subject in painted, `the snapshot shows ${JSON.stringify(subject)}`)
      assert.equal(await page.locator(`${SNAPSHOT} img, ${SNAPSHOT} script, ${SNAPSHOT} svg, ${SNAPSHOT} b`).count(), 0)
      assert.equal(await page.evaluate(() => (window as { __pwned?: number }).__pwned), undefined)
      // Its frame counts as the first row's.
      await page.waitForFunction(() => performance.getEntriesByName('pelimo:snapshot').length === 1)
      assert.equal(await page.evaluate(() => performance.getEntriesByName('pelimo:first-row').length), 1)

      await release()
      await page.getByTestId('mail-page').waitFor()
      await page.locator(SNAPSHOT).waitFor({ state: 'detached' })
      // Each subject is where the snapshot painted it: nothing moved when the workspace came in.
      for (const subject of subjects) {
        const live = await page.locator('.row .subject', { hasText: subject }).first().boundingBox()
        assert.ok(live, `the workspace shows ${JSON.stringify(subject)}`)
        assert.ok(Math.abs(live.x - painted[subject]!.x) <= 1 && Math.abs(live.y - painted[subject]!.y) <= 1, `${JSON.stringify(subject)} stayed in place: ${JSON.stringify([painted[subject], live])}`)
      }
    },
    options,
  )

  browserTest(
    () => suite.browser,
    'is dropped at sign-out',
    async (page) => {
      const user = await mailUser(suite.service, 'snapshot-signout')
      await keepInbox(page, suite.service.url, user, ['Before signing out'])
      assert.ok(await readStorage(page, 'pelimo.snapshot'))
      await page.goto(`${suite.service.url}/mail/inbox`)
      await page.getByTestId('user-menu').click()
      await page.getByRole('menuitem', { name: 'Sign out' }).click()
      await page.waitForURL((url) => url.pathname === '/auth')
      assert.equal(await readStorage(page, 'pelimo.snapshot'), null)

      // Signed in again, the start paints no snapshot: there is none left to paint.
      await seedStorage(page, suite.service.url, { 'pelimo.token': user.token })
      const release = await holdMailPage(page)
      await page.goto(`${suite.service.url}/mail/inbox`)
      await page.locator('#startup-splash').waitFor()
      assert.equal(await page.locator(SNAPSHOT).count(), 0)
      await release()
      await page.getByTestId('mail-page').waitFor()
    },
    options,
  )

  browserTest(
    () => suite.browser,
    'of one user is never shown to another',
    async (page) => {
      const first = await mailUser(suite.service, 'snapshot-owner')
      await keepInbox(page, suite.service.url, first, ['Only for the first user'])
      assert.ok(await readStorage(page, 'pelimo.snapshot'))
      // Another user's session on this device, with the first user's snapshot still stored (as a
      // session the service ended would leave it).
      const second = await mailUser(suite.service, 'snapshot-other')
      await seedStorage(page, suite.service.url, { 'pelimo.token': second.token })
      const release = await holdMailPage(page)
      await page.goto(`${suite.service.url}/mail/inbox`)
      await page.locator('#startup-splash').waitFor()
      assert.equal(await page.locator(SNAPSHOT).count(), 0)
      assert.equal(await page.getByText('Only for the first user').count(), 0)
      await release()
      await page.getByTestId('mail-page').waitFor()
      assert.equal(await page.getByText('Only for the first user').count(), 0)
    },
    options,
  )
})
