// The custom server field and the kept token: only an http(s) origin is accepted, plain http off
// this machine is warned about, an empty field goes back to the default server, and a token kept
// from an earlier start never reaches a server typed in afterwards.
import assert from 'node:assert/strict'
import { describe } from 'node:test'
import type { Page } from 'playwright-core'
import { browserTest, withServiceAndBrowser } from './support/browser.ts'
import { startService, TEST_PORT } from './support/service.ts'
import { readStorage, seedStorage } from './support/storage.ts'

const PASSWORD = 'correct horse battery'
// Nothing listens here: a start against it finds the service unreachable.
const UNREACHABLE = `http://127.0.0.1:${TEST_PORT + 7}`

async function createUser(serviceUrl: string, email: string) {
  const reply = await fetch(`${serviceUrl}/__dev/users`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email, password: PASSWORD, verified: true }),
  })
  if (!reply.ok) throw new Error(`creating ${email} answered ${reply.status}: ${await reply.text()}`)
}

async function openServerField(page: Page) {
  await page.getByRole('button', { name: /^Server:/ }).click()
  return page.locator('input[name="server"]')
}

/** Every Authorization header the page sent to an origin, in order. */
function authorizations(page: Page, origin: string): string[] {
  const seen: string[] = []
  page.on('request', (request) => {
    if (request.url().startsWith(origin)) seen.push(request.headers()['authorization'] ?? '(none)')
  })
  return seen
}

describe('the custom server field', () => {
  const suite = withServiceAndBrowser()

  browserTest(() => suite.browser, 'an address that is not an http(s) origin is refused with the reason and nothing is sent', async (page) => {
    await seedStorage(page, suite.service.url, { 'pelimo.server': UNREACHABLE })
    await page.goto(suite.service.url + '/auth')
    const field = await openServerField(page)
    await page.locator('input[name="email"]').fill('ann@example.com')
    await page.locator('input[name="password"]').fill(PASSWORD)
    for (const [typed, reason] of [
      ['mail.example.com', 'Start the address with https://'],
      ['https://mail.example.com/api/v1', 'without a path'],
      ['https://user:pw@mail.example.com', 'This is not a server address.'],
    ] as const) {
      let requests = 0
      const count = () => (requests += 1)
      page.on('request', count)
      await field.fill(typed)
      await page.locator('button[type="submit"]').click()
      await page.locator('.field-error').filter({ hasText: reason }).waitFor()
      page.off('request', count)
      assert.equal(requests, 0, typed)
      assert.equal(await field.getAttribute('aria-invalid'), 'true')
      assert.equal(await readStorage(page, 'pelimo.server'), UNREACHABLE, 'the server stays as it was')
    }
    // A usable address clears the reason at once.
    await field.fill('https://mail.example.com')
    assert.equal(await page.locator('.field-error').count(), 0)
  })

  browserTest(() => suite.browser, 'plain http is accepted with a warning, except on this machine', async (page) => {
    await seedStorage(page, suite.service.url, { 'pelimo.server': UNREACHABLE })
    await page.goto(suite.service.url + '/auth')
    const field = await openServerField(page)
    const warning = page.getByText('Plain http sends your password unencrypted.', { exact: false })
    await field.fill('http://mail.example.com')
    await warning.waitFor()
    await field.fill('http://127.0.0.1:8787')
    await warning.waitFor({ state: 'detached' })
    await field.fill('https://mail.example.com')
    assert.equal(await warning.count(), 0)
  })

  browserTest(() => suite.browser, 'an empty field goes back to the default server', async (page) => {
    const email = `empty-field-${process.pid}-${Date.now()}@example.com`
    await createUser(suite.service.url, email)
    await seedStorage(page, suite.service.url, { 'pelimo.server': UNREACHABLE })
    await page.goto(suite.service.url + '/auth')
    const field = await openServerField(page)
    await field.fill('   ')
    await page.locator('input[name="email"]').fill(email)
    await page.locator('input[name="password"]').fill(PASSWORD)
    await page.locator('button[type="submit"]').click()
    await page.waitForURL((url) => url.pathname === '/welcome' || url.pathname.startsWith('/mail'))
    // The default server is the one this build names, and it is not stored as an override.
    assert.equal(await readStorage(page, 'pelimo.server'), null)
    assert.notEqual(await readStorage(page, 'pelimo.token'), null)
  })

  browserTest(() => suite.browser, 'a token kept from an unreachable start never reaches a server typed in afterwards', async (page) => {
    const other = await startService({}, String(TEST_PORT + 2))
    try {
      const email = `typed-server-${process.pid}-${Date.now()}@example.com`
      await createUser(other.url, email)
      await seedStorage(page, suite.service.url, { 'pelimo.server': UNREACHABLE, 'pelimo.token': 'kept-token' })
      const sent = authorizations(page, other.url)
      await page.goto(suite.service.url + '/auth')
      await page.locator('input[name="email"]').waitFor()
      assert.equal(await readStorage(page, 'pelimo.token'), 'kept-token', 'an unreachable start keeps the token')

      const field = await openServerField(page)
      await field.fill(other.url)
      await page.locator('input[name="email"]').fill(email)
      await page.locator('input[name="password"]').fill('a wrong password')
      await page.locator('button[type="submit"]').click()
      await page.getByRole('alert').filter({ hasText: 'Wrong email or password.' }).waitFor()
      // The wrong password is the form's own error: no global "session rejected" path ran.
      assert.match(new URL(page.url()).pathname, /^\/auth/)
      await page.locator('input[name="password"]').fill(PASSWORD)
      await page.locator('button[type="submit"]').click()
      await page.waitForURL((url) => url.pathname === '/welcome' || url.pathname.startsWith('/mail'))

      assert.ok(sent.length >= 2, 'the sign-in requests went to the typed server')
      assert.equal(sent.includes('Bearer kept-token'), false, JSON.stringify(sent))
      assert.equal(sent[0], '(none)', 'sign-in carries no token at all')
      const token = await readStorage(page, 'pelimo.token')
      assert.ok(token && token !== 'kept-token')
    } finally {
      await other.stop()
    }
  })
})
