import assert from 'node:assert/strict'
import { createServer } from 'node:net'
import { describe } from 'node:test'
import type { Page } from 'playwright-core'
import { browserTest, withServiceAndBrowser } from './support/browser.ts'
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
