// A session that the service stops accepting while the application is in use.
import assert from 'node:assert/strict'
import { describe } from 'node:test'
import { serviceCall, signUp } from './support/accounts.ts'
import { browserTest, withServiceAndBrowser } from './support/browser.ts'
import { readStorage, seedStorage } from './support/storage.ts'

describe('a session rejected during use', () => {
  const suite = withServiceAndBrowser()

  browserTest(() => suite.browser, 'a 401 clears the session and leads to sign-in with next = the shown path', async (page) => {
    // A fresh sign-up whose address is not confirmed yet: the application shows the code screen.
    const user = await signUp(suite.service.url, 'rejected-in-use')
    await seedStorage(page, suite.service.url, { 'pelimo.token': user.token })
    await page.goto(`${suite.service.url}/mail/inbox`)
    const code = page.getByLabel('Verification code')
    await code.waitFor()
    await page.locator('#startup-splash').waitFor({ state: 'detached' })
    const shown = new URL(page.url())
    assert.equal(shown.pathname, '/confirm-email')

    // The session ends elsewhere (signed out from another window with the same token).
    await serviceCall(suite.service.url, 'POST', '/auth/logout', undefined, user.token)

    // Confirming the code meets the refusal, unless a request the page already had on its way (the
    // start's own) met it first and sign-in is shown before the click: either way the same path.
    const confirming = (async () => {
      await code.fill('123456', { timeout: 10_000 })
      await page.getByRole('button', { name: 'Confirm', exact: true }).click({ timeout: 10_000 })
    })()
    await page.waitForURL((url) => url.pathname === '/auth')
    await confirming.catch(() => undefined)
    const next = new URL(page.url()).searchParams.get('next')
    assert.equal(next, decodeURIComponent(shown.pathname + shown.search))
    assert.equal(await readStorage(page, 'pelimo.token'), null)
  })
})
