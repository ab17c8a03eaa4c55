import assert from 'node:assert/strict'
import { createServer } from 'node:net'
import { describe } from 'node:test'
import type { Page } from 'playwright-core'
import { browserTest, withServiceAndBrowser } from './support/browser.ts'
import { deliver, mailUser, openMail } from './support/mailUser.ts'
import { readStorage, seedStorage } from './support/storage.ts'

/** Waits until the page shows `path` with exactly the query `query`. */
async function waitForRoute(page: Page, path: string, query: Record<string, string> = {}): Promise<void> {
  await page.waitForURL((url) => url.pathname === path && JSON.stringify(Object.fromEntries(url.searchParams)) === JSON.stringify(query))
}

/** A loopback port that nothing listens on. */
async function closedPort(): Promise<number> {
  const server = createServer()
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve))
  const address = server.address()
  const port = typeof address === 'object' && address ? address.port : 0
  await new Promise<void>((resolve) => server.close(() => resolve()))
  return port
}

describe('the stored session at start-up', () => {
  const suite = withServiceAndBrowser()

  browserTest(() => suite.browser, 'a token the service rejects is removed and sign-in is shown', async (page) => {
    await seedStorage(page, suite.service.url, { 'pelimo.token': 'token-the-service-never-issued' })
    const sentTokens: Array<string | undefined> = []
    page.on('request', (request) => {
      if (new URL(request.url()).pathname === '/api/v1/me') sentTokens.push(request.headers()['authorization'])
    })

    await page.goto(`${suite.service.url}/mail/inbox`)
    await waitForRoute(page, '/auth', { next: '/mail/inbox' })
    await page.locator('#startup-splash').waitFor({ state: 'detached' })
    assert.equal(await readStorage(page, 'pelimo.token'), null)
    assert.deepEqual(sentTokens, ['Bearer token-the-service-never-issued'])

    // The next start has nothing to try: it goes straight to sign-in without asking the service.
    await page.goto(`${suite.service.url}/mail`)
    await waitForRoute(page, '/auth')
    assert.deepEqual(sentTokens, ['Bearer token-the-service-never-issued'])
  })

  // The service answers who the stored session belongs to only when the test lets it; the page
  // must not wait for that to show the inbox it kept.
  for (const [answer, route, query] of [
    ['accepted', '/mail/inbox', {}],
    ['rejected', '/auth', { next: '/mail/inbox' }],
  ] as const) {
    browserTest(() => suite.browser, `the cached inbox shows while the session check is on its way; a session ${answer} then leads to ${route}`, async (page) => {
      const user = await mailUser(suite.service, `cached-start-${answer}`)
      await deliver(suite.service, user, { subject: 'Kept from the last run', from: { name: 'Olga', email: 'olga@example.org' } })
      await openMail(page, suite.service, user)
      await page.goto(`${suite.service.url}/mail/inbox`)
      await page.getByRole('option', { name: /Kept from the last run/ }).waitFor()
      await page.waitForFunction(async () => {
        const db = await new Promise<IDBDatabase>((resolve, reject) => {
          const request = indexedDB.open('pelimo', 1)
          request.onsuccess = () => resolve(request.result)
          request.onerror = () => reject(request.error)
        })
        const rows = await new Promise<unknown>((resolve) => {
          const request = db.transaction('kv', 'readonly').objectStore('kv').get('list:unified:inbox:t')
          request.onsuccess = () => resolve(request.result)
        })
        db.close()
        return JSON.stringify(rows ?? []).includes('Kept from the last run')
      })

      // The page that filled the cache is closed and its last requests answered before the faults
      // go in: a late reload of its own (the realtime channel's catch-up) would take a fault meant
      // for the next start.
      await page.goto('about:blank')
      assert.equal((await suite.service.control<{ settled: boolean }>('GET', '/settled?wait=1&timeoutMs=10000')).settled, true)
      const me = await suite.service.control<{ id: number }>('POST', '/faults', { path: '/me', method: 'GET', mode: 'hold' })
      await suite.service.control('POST', '/faults', { path: '/mail/messages', method: 'GET', mode: 'hold' })
      try {
        await page.goto(`${suite.service.url}/mail/inbox`)
        await page.getByRole('option', { name: /Kept from the last run/ }).waitFor()
        const { items: held } = await suite.service.control<{ items: { path: string }[] }>('GET', '/held?min=2&timeoutMs=10000')
        assert.deepEqual(held.map((request) => request.path).sort(), ['/api/v1/mail/messages', '/api/v1/me'])
        // The start-up marks say the same: rows painted, no page from the service yet.
        await page.waitForFunction(() => performance.getEntriesByName('pelimo:first-row').length === 1)
        assert.equal(await page.evaluate(() => performance.getEntriesByName('pelimo:live-page').length), 0)

        if (answer === 'accepted') {
          await suite.service.control('POST', '/held/release', { action: 'apply' })
        } else {
          await suite.service.control('POST', '/held/release', { faultId: me.id, action: 'fail', status: 401, code: 'unauthorized', message: 'Session expired' })
        }
        await waitForRoute(page, route, query)
        if (answer === 'accepted') {
          await page.getByRole('option', { name: /Kept from the last run/ }).waitFor()
          assert.equal(await readStorage(page, 'pelimo.token'), user.token)
        } else {
          await page.getByRole('option').first().waitFor({ state: 'detached' })
          assert.equal(await readStorage(page, 'pelimo.token'), null)
        }
      } finally {
        await suite.service.control('DELETE', '/faults')
        await suite.service.control('POST', '/held/release', { action: 'apply' })
      }
    })
  }

  browserTest(() => suite.browser, 'an unreachable service keeps the token and shows sign-in', async (page) => {
    const offline = `http://127.0.0.1:${await closedPort()}`
    await seedStorage(page, suite.service.url, { 'pelimo.token': 'token-kept-for-later', 'pelimo.server': offline })
    const errors: string[] = []
    page.on('pageerror', (error) => errors.push(error.message))

    await page.goto(`${suite.service.url}/settings/devices`)
    await waitForRoute(page, '/auth', { next: '/settings/devices' })
    await page.locator('#startup-splash').waitFor({ state: 'detached' })
    assert.equal(await readStorage(page, 'pelimo.token'), 'token-kept-for-later')
    assert.equal(await readStorage(page, 'pelimo.server'), offline)
    assert.deepEqual(errors, [])
  })
})
