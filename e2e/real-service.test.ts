// The UI against the real service over a real IMAP server (Dovecot on loopback): a newcomer signs up,
// connects the mailbox by its server settings, reads a message and archives it, and the server itself
// holds the message read, in its archive folder.
import assert from 'node:assert/strict'
import { after, before, describe } from 'node:test'
import type { Browser, Page } from 'playwright-core'
import { serveBuiltUi, type UiServer } from '../service/dev/ui-server.ts'
import { browserTest, launchBrowser } from './support/browser.ts'
import { LEASE, MAILBOX, startRealService, whereOnServer, type RealService } from './support/realService.ts'
import { signUpThroughForm } from './support/accounts.ts'

const USER = { name: 'Robin Hale', email: 'robin@pelimo.test', password: 'a long harbour password' }

/** Resolves with the next answered mail action of `kind` the page sends. */
function actionAnswered(page: Page, kind: string): Promise<number> {
  return page
    .waitForResponse((response) => {
      const request = response.request()
      return request.method() === 'POST' && new URL(response.url()).pathname === '/api/v1/mail/messages/actions' && (request.postData() ?? '').includes(`"${kind}"`)
    })
    .then((response) => response.status())
}

describe('the real service over IMAP', () => {
  let real: RealService
  let ui: UiServer
  let browser: Browser
  before(async () => {
    real = await startRealService()
    ui = await serveBuiltUi(0)
    browser = await launchBrowser()
  })
  after(async () => {
    await browser?.close()
    await ui?.close()
    await real?.stop()
  })

  browserTest(() => browser, 'a new user signs up, adds the mailbox by hand, reads a message and archives it on the server', async (page) => {
    try {
      await page.goto(`${ui.url}/auth`)
      await page.getByRole('heading', { name: 'Sign in to Pelimo' }).waitFor()
      await signUpThroughForm(page, USER)

      await page.getByRole('heading', { name: 'Add your first mailbox' }).waitFor()
      const form = page.getByTestId('add-account-form')
      await form.locator('input[name="email"]').fill(MAILBOX.email)
      await form.locator('input[name="password"]').fill(MAILBOX.password)
      await form.getByRole('button', { name: 'Continue' }).click()
      // The service looks nothing up yet: the form asks for the servers.
      await form.getByText("Couldn't detect settings automatically. Enter them manually.").waitFor()
      for (const [server, port] of [['imap', real.server.imapPort], ['smtp', 587]] as const) {
        await form.locator(`input[name="${server}-host"]`).fill('127.0.0.1')
        await form.locator(`input[name="${server}-port"]`).fill(String(port))
        await form.locator(`select[name="${server}-security"]`).selectOption('none')
        await form.locator(`input[name="${server}-username"]`).fill(MAILBOX.email)
      }
      await form.getByRole('button', { name: 'Add mailbox' }).click()

      const row = page.locator('[role="option"]').filter({ hasText: LEASE.subject })
      await row.waitFor({ timeout: 60_000 })
      const read = actionAnswered(page, 'read')
      await row.click()
      await page.getByText(LEASE.body).waitFor()
      assert.ok((await read) < 300)

      const archived = actionAnswered(page, 'archive')
      await page.getByTestId('reader-archive').click()
      assert.ok((await archived) < 300)
      await row.waitFor({ state: 'detached' })

      // The service answers an action once the server has done it.
      assert.deepEqual(await whereOnServer(real.server, LEASE.messageId), [{ folder: 'Archive', flags: ['\\Seen'] }])
    } catch (error) {
      throw new Error(`${(error as Error).message}\nservice log:\n${real.logLines.slice(-40).join('\n')}`, { cause: error })
    }
  })
})
