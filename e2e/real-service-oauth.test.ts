// The UI against the real service connecting a mailbox through OAuth: "Sign in with Google" opens the
// provider (a small one on loopback) in a new tab, its answer comes back to the service's page that
// names the Pelimo account, "Connect" leads that tab to the web client's /oauth/complete, and the form
// that waited in the first tab ends with the mailbox's mail, read over IMAP with the provider's token.
import assert from 'node:assert/strict'
import { after, before, describe } from 'node:test'
import type { Browser } from 'playwright-core'
import { serveBuiltUi, type UiServer } from '../service/dev/ui-server.ts'
import { OAuthProvider } from '../service/tests/support/oauth-provider.ts'
import { browserTest, launchBrowser } from './support/browser.ts'
import { LEASE, MAILBOX, startRealService, type RealService } from './support/realService.ts'
import { signUpThroughForm } from './support/accounts.ts'

const USER = { name: 'Robin Hale', email: 'robin.oauth@pelimo.test', password: 'a long harbour password' }

describe('connecting a mailbox through OAuth with the real service', () => {
  const provider = new OAuthProvider()
  let real: RealService
  let ui: UiServer
  let browser: Browser
  before(async () => {
    await provider.start()
    ui = await serveBuiltUi(0)
    real = await startRealService({ oauth: provider, publicOrigin: ui.url })
    browser = await launchBrowser()
  })
  after(async () => {
    await browser?.close()
    await ui?.close()
    await real?.stop()
    await provider.close()
  })

  browserTest(() => browser, 'the provider\'s consent and the named Pelimo account lead to the mailbox in the waiting form', async (page) => {
    try {
      provider.signedIn = MAILBOX.email
      await page.goto(`${ui.url}/auth`)
      await signUpThroughForm(page, USER)

      await page.getByRole('heading', { name: 'Add your first mailbox' }).waitFor()
      const form = page.getByTestId('add-account-form')
      await form.locator('input[name="email"]').fill(MAILBOX.email)
      const opened = page.context().waitForEvent('page')
      await form.getByRole('button', { name: 'Sign in with Google' }).click()
      await form.getByText('Continue in the browser: allow access to your mail.').waitFor()

      const consent = await opened
      await consent.getByRole('heading', { name: 'Connect this mailbox to Pelimo?' }).waitFor()
      const named = await consent.locator('body').innerText()
      assert.ok(named.includes(MAILBOX.email) && named.includes(USER.email), named)
      await consent.getByRole('button', { name: 'Connect' }).click()
      await consent.waitForURL(`${ui.url}/**`)

      // The first tab learns of the mailbox from the service and shows its mail.
      await page.locator('[role="option"]').filter({ hasText: LEASE.subject }).waitFor({ timeout: 60_000 })
      assert.ok(provider.acceptedAtLogin > 0, 'the IMAP server took the provider\'s token')
      await consent.close()
    } catch (error) {
      throw new Error(`${(error as Error).message}\nservice log:\n${real.logLines.slice(-40).join('\n')}`, { cause: error })
    }
  })
})
