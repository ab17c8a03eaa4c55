// The sign-in path's answers that arrive late or say little, in a real browser against the local
// service: a link screen drops the outcome of a link that a newer one replaced, and the code screen
// falls back to the connection text for failures it has no words for.
import assert from 'node:assert/strict'
import { describe } from 'node:test'
import type { Page, Route } from 'playwright-core'
import { signUp } from './support/accounts.ts'
import { browserTest, withServiceAndBrowser } from './support/browser.ts'
import { latestMail } from './support/outbox.ts'
import { seedStorage } from './support/storage.ts'

/** Holds the first request to `path` whose JSON body has `token`, until `release` is called. */
async function holdRequest(page: Page, path: string, token: string) {
  let release!: (answer: (route: Route) => Promise<void>) => void
  const answered = new Promise<(route: Route) => Promise<void>>((resolve) => (release = resolve))
  let arrived!: () => void
  const held = new Promise<void>((resolve) => (arrived = resolve))
  await page.route(`**/api/v1${path}`, async (route) => {
    const body = route.request().postDataJSON() as { token?: string } | null
    if (body?.token !== token) return route.continue()
    arrived()
    await (await answered)(route)
  })
  return { held, release }
}

/** Opens an in-app link the way the shells and notifications do, without a page load. */
const openInApp = (page: Page, link: string) => page.evaluate((to) => (window as unknown as { __pelimoOpenLink?: (link: string) => void }).__pelimoOpenLink?.(to), link)

/** Lets the page handle what has arrived: two animation frames after the reply. */
const settle = (page: Page) =>
  page.evaluate(() => new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))))

describe('sign-in link and code screens', () => {
  const suite = withServiceAndBrowser()

  const CONFIRMED = 'Your email is confirmed.'
  const INVALID = 'The link is invalid or has expired.'
  const verifyCases: [string, number, boolean, string][] = [
    // [what, the replaced link's late status, whether the newer link is a real one, what stays]
    ['a late failure of a replaced link does not overwrite the newer success', 400, true, CONFIRMED],
    ['a late success of a replaced link does not overwrite the newer failure', 204, false, INVALID],
  ]
  for (const [what, lateStatus, newerIsReal, stays] of verifyCases) {
    browserTest(() => suite.browser, `verification: ${what}`, async (page) => {
      let newer = '/verify?token=' + 'f'.repeat(40)
      if (newerIsReal) {
        const user = await signUp(suite.service.url, 'stale-verify')
        const link = new URL((await latestMail(suite.service.url, user.email, 'verification')).link)
        newer = link.pathname + link.search
      }
      const replaced = 'r'.repeat(40)
      const stale = await holdRequest(page, '/auth/verify', replaced)
      await page.goto(`${suite.service.url}/verify?token=${replaced}`)
      await stale.held
      await openInApp(page, newer)
      await page.getByRole('heading', { name: stays }).waitFor()

      const lateReply = page.waitForResponse((reply) => reply.url().endsWith('/api/v1/auth/verify') && reply.status() === lateStatus)
      stale.release((route) =>
        lateStatus === 204
          ? route.fulfill({ status: 204, body: '' })
          : route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify({ error: { code: 'invalid_token', message: 'Invalid token' } }) }),
      )
      await lateReply
      await settle(page)
      for (const heading of [CONFIRMED, INVALID]) {
        assert.equal(await page.getByRole('heading', { name: heading }).count(), heading === stays ? 1 : 0, heading)
      }
    })
  }

  browserTest(() => suite.browser, 'a reset that succeeds after its link was replaced leaves the new link\'s form as it is', async (page) => {
    // Links carry tokens of at least 20 URL-safe characters.
    const [older, newer] = ['o'.repeat(40), 'n'.repeat(40)]
    const reset = await holdRequest(page, '/auth/reset', older)
    await page.goto(`${suite.service.url}/reset?token=${older}`)
    await page.locator('input[name="new-password"]').fill('another secret 1')
    await page.locator('input[name="confirm-password"]').fill('another secret 1')
    await page.getByRole('button', { name: 'Save' }).click()
    await reset.held

    await openInApp(page, `/reset?token=${newer}`)
    await page.waitForURL((url) => url.searchParams.get('token') === newer)
    const oldReply = page.waitForResponse((reply) => reply.url().endsWith('/api/v1/auth/reset'))
    reset.release((route) => route.fulfill({ status: 204, body: '' }))
    await oldReply
    await settle(page)
    // The newer link's form stays, empty, with its token still in the address.
    assert.equal(await page.getByRole('heading', { name: 'Password updated. You can sign in now.' }).count(), 0)
    assert.equal(await page.locator('input[name="new-password"]').inputValue(), '')
    assert.equal(new URL(page.url()).pathname + new URL(page.url()).search, `/reset?token=${newer}`)
  })

  const codeFailures: [string, (route: Route) => Promise<void>, string][] = [
    [
      'a service code the catalogue has no text for',
      (route) => route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify({ error: { code: 'quota_wobble', message: 'Quota wobble' } }) }),
      "Can't reach the server. Check your connection.",
    ],
    ['a reply that is not JSON', (route) => route.fulfill({ status: 502, contentType: 'text/html', body: '<h1>Bad gateway</h1>' }), "Can't reach the server. Check your connection."],
    ['no reply at all', (route) => route.abort('connectionreset'), "Can't reach the server. Check your connection."],
    [
      'a code with a text of its own',
      (route) => route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify({ error: { code: 'invalid_code', message: 'Invalid code' } }) }),
      'The code is incorrect, expired, or has too many attempts. Check it or request a new one.',
    ],
  ]
  for (const [what, answer, text] of codeFailures) {
    browserTest(() => suite.browser, `the code screen answers ${what} with a text the user can act on`, async (page) => {
      const user = await signUp(suite.service.url, 'code-fallback')
      await seedStorage(page, suite.service.url, { 'pelimo.token': user.token })
      await page.route('**/api/v1/auth/verify-code', answer)
      await page.goto(`${suite.service.url}/confirm-email`)
      await page.getByRole('heading', { name: 'Confirm your email' }).waitFor()
      await page.locator('input[name="code"]').fill('123456')
      await page.getByRole('button', { name: 'Confirm' }).click()
      const alert = page.getByRole('alert').filter({ hasText: text })
      await alert.waitFor()
      assert.equal(await page.getByRole('alert').filter({ hasText: /Quota wobble|Bad gateway|Invalid code/ }).count(), 0)
      // Still on the code screen, ready for another try.
      assert.match(page.url(), /\/confirm-email/)
    })
  }
})
