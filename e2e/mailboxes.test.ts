// Connecting and managing mailboxes in a real browser against the local service: set-up by lookup,
// by hand and through OAuth, the errors a user meets, synchronisation and removal, and a new user's
// whole way from sign-up to an inbox with mail.
import assert from 'node:assert/strict'
import { describe } from 'node:test'
import type { Page } from 'playwright-core'
import { newAddress, serviceCall, signUpThroughForm, TEST_PASSWORD } from './support/accounts.ts'
import { makeUser } from './support/operator.ts'
import { browserTest, withServiceAndBrowser } from './support/browser.ts'
import { latestMail } from './support/outbox.ts'
import { seedStorage } from './support/storage.ts'

async function mailboxes(serviceUrl: string, token: string) {
  return (await serviceCall(serviceUrl, 'GET', '/mail/accounts', undefined, token)) as unknown as Array<{
    id: string
    email: string
    displayName: string
  }>
}

/** Opens the Add mailbox dialog from the settings dialog's Mailboxes tab. */
async function openAddDialog(page: Page, serviceUrl: string, token: string) {
  await seedStorage(page, serviceUrl, { 'pelimo.token': token })
  await page.goto(`${serviceUrl}/settings/accounts`)
  await page.getByTestId('settings-mailboxes').getByRole('button', { name: 'Add mailbox' }).click()
  const dialog = page.getByTestId('add-account-dialog')
  await dialog.waitFor()
  return dialog
}

/**
 * Closes the provider's window once the answer to its form has loaded there: Chromium can take a
 * close that meets a navigation's commit as done without closing, and the close never returns.
 */
async function closeProvider(provider: Page): Promise<void> {
  await provider.waitForURL((address) => address.pathname === '/oauth/complete' || address.pathname.startsWith('/mail'))
  await provider.close()
}

describe('mailboxes', () => {
  const suite = withServiceAndBrowser({ PELIMO_SYNC_DELAY_MS: '1000' })
  const url = () => suite.service.url

  // The settings dialog can open before the workspace has its mailboxes. Were the list to fill in
  // above the button once they arrive, the button would move from under a pointer on its way to it
  // and the click would open the new row instead.
  browserTest(() => suite.browser, 'the Mailboxes tab waits for the mailboxes: Add mailbox appears where it stays', async (page) => {
    const user = await makeUser(suite.service, 'add-steady', { mailbox: true })
    await seedStorage(page, url(), { 'pelimo.token': user.token })
    await suite.service.control('POST', '/faults', { path: '/mail/folders', method: 'GET', mode: 'delay', delayMs: 3000 })
    try {
      await page.goto(`${url()}/settings/accounts`)
      const tab = page.getByTestId('settings-mailboxes')
      await tab.getByRole('status').filter({ hasText: 'Loading' }).waitFor()
      const add = tab.getByRole('button', { name: 'Add mailbox' })
      await add.waitFor()
      const first = await add.boundingBox()
      assert.equal(await tab.getByRole('button', { name: user.mailbox! }).isVisible(), true)
      await page.waitForLoadState('networkidle')
      assert.deepEqual(await add.boundingBox(), first)
    } finally {
      await suite.service.control('DELETE', '/faults')
    }
  })

  browserTest(() => suite.browser, 'settings found by lookup: the address locks, the label is sent trimmed, the mailbox appears', async (page) => {
    const user = await makeUser(suite.service, 'add-lookup', { mailbox: true })
    const dialog = await openAddDialog(page, url(), user.token)
    const address = newAddress('work').replace('@example.com', '@office.test')
    await dialog.locator('input[name="email"]').fill(`  ${address} `)
    await dialog.locator('input[name="password"]').fill(' secret ')
    await dialog.getByRole('button', { name: 'Continue' }).click()
    await dialog.getByText('Settings found for your mail server').waitFor()
    await dialog.getByText(`imap.office.test · smtp.office.test`).waitFor()
    assert.equal(await dialog.locator('input[name="email"]').isDisabled(), true)
    await dialog.locator('input[name="label"]').fill('  Office  ')
    await dialog.getByRole('button', { name: 'Add mailbox' }).click()
    await dialog.waitFor({ state: 'detached' })
    await page.getByText('Done').first().waitFor()
    const added = (await mailboxes(url(), user.token)).find((entry) => entry.email === address)
    assert.equal(added?.displayName, 'Office')
  })

  browserTest(() => suite.browser, 'an unknown domain opens the manual settings with start values; the toggle fills the usernames', async (page) => {
    const user = await makeUser(suite.service, 'add-manual', { mailbox: true })
    const dialog = await openAddDialog(page, url(), user.token)
    const address = 'me@unknown-corp.example'
    await dialog.locator('input[name="email"]').fill(address)
    await dialog.locator('input[name="password"]').fill('secret')
    await dialog.getByRole('button', { name: 'Continue' }).click()
    await dialog.getByText("Couldn't detect settings automatically. Enter them manually.").waitFor()
    const imap = dialog.getByTestId('server-imap')
    assert.equal(await imap.locator('input[name="imap-port"]').inputValue(), '993')
    assert.equal(await dialog.locator('input[name="smtp-port"]').inputValue(), '465')
    // An emptied port stays empty for the user to fill, rather than showing a port never entered.
    await imap.locator('input[name="imap-port"]').fill('')
    assert.equal(await imap.locator('input[name="imap-port"]').inputValue(), '')
    await imap.locator('input[name="imap-port"]').fill('993')
    assert.equal(await imap.locator('select').inputValue(), 'tls')
    // A failed lookup leaves the usernames as they were: empty.
    assert.equal(await imap.locator('input[name="imap-username"]').inputValue(), '')
    await dialog.getByRole('button', { name: 'Detect automatically' }).click()
    await dialog.getByRole('button', { name: 'Enter settings manually' }).click()
    assert.equal(await imap.locator('input[name="imap-username"]').inputValue(), address)

    await imap.locator('input[name="imap-host"]').fill('imap.unknown-corp.example')
    await dialog.locator('input[name="smtp-host"]').fill('unreachable.unknown-corp.example')
    await dialog.getByRole('button', { name: 'Add mailbox' }).click()
    await dialog.waitFor({ state: 'detached' })
    assert.ok((await mailboxes(url(), user.token)).some((entry) => entry.email === address))
  })

  browserTest(() => suite.browser, 'a refused connection and a provider without IMAP read as catalogue texts and keep the fields', async (page) => {
    const user = await makeUser(suite.service, 'add-errors', { mailbox: true })
    const dialog = await openAddDialog(page, url(), user.token)
    await dialog.locator('input[name="email"]').fill('someone@proton.me')
    await dialog.locator('input[name="password"]').fill('secret')
    await dialog.getByRole('button', { name: 'Continue' }).click()
    // The lookup finds the provider and warns; adding it anyway is refused with the same text.
    await dialog.getByRole('note').filter({ hasText: 'This provider does not offer IMAP access.' }).waitFor()
    await dialog.getByRole('button', { name: 'Add mailbox' }).click()
    await dialog.getByRole('alert').filter({ hasText: 'This provider does not offer IMAP access.' }).waitFor()
    await dialog.getByRole('button', { name: 'Enter settings manually' }).click()
    await dialog.getByRole('note').filter({ hasText: 'This provider does not offer IMAP access.' }).waitFor()

    // Editing the address (unlocked by the manual settings) forgets what was found.
    await dialog.locator('input[name="email"]').fill('someone@refuse.test')
    assert.equal(await dialog.getByRole('note').count(), 0)
    await dialog.getByRole('button', { name: 'Detect automatically' }).click()
    await dialog.getByRole('button', { name: 'Continue' }).click()
    await dialog.getByText('Settings found for your mail server').waitFor()
    await dialog.locator('input[name="password"]').fill('wrong')
    await dialog.getByRole('button', { name: 'Add mailbox' }).click()
    await dialog.getByRole('alert').filter({ hasText: /^Connection failed: IMAP login refused/ }).waitFor()
    assert.equal(await dialog.locator('input[name="password"]').inputValue(), 'wrong')
    assert.equal((await mailboxes(url(), user.token)).length, 1)
  })

  browserTest(() => suite.browser, 'OAuth: cancelling leaves the wait restartable; allowing adds the mailbox and ends the wait', async (page, context) => {
    const user = await makeUser(suite.service, 'add-oauth', { mailbox: true })
    const dialog = await openAddDialog(page, url(), user.token)
    const address = newAddress('oauth').replace('@example.com', '@gmail.com')
    await dialog.locator('input[name="email"]').fill(address)

    let consent = context.waitForEvent('page')
    await dialog.getByRole('button', { name: 'Sign in with Google' }).click()
    let provider = await consent
    await dialog.getByText('Continue in the browser: allow access to your mail.', { exact: false }).waitFor()
    assert.equal(await dialog.getByRole('button', { name: 'Sign in with Microsoft' }).isDisabled(), true)
    await provider.getByRole('button', { name: 'Cancel' }).click()
    await closeProvider(provider)

    // The pending provider's button starts the flow again.
    consent = context.waitForEvent('page')
    await dialog.getByRole('button', { name: 'Sign in with Google' }).click()
    provider = await consent
    assert.equal(await provider.locator('input[name="email"]').inputValue(), address)
    await provider.getByRole('button', { name: 'Allow' }).click()
    await dialog.waitFor({ state: 'detached' })
    await closeProvider(provider)
    assert.ok((await mailboxes(url(), user.token)).some((entry) => entry.email === address))
  })

  browserTest(() => suite.browser, 'Sync now shows the mailbox syncing, then idle; removing asks first and removes', async (page) => {
    const user = await makeUser(suite.service, 'manage', { mailbox: true })
    const [account] = await mailboxes(url(), user.token)
    await seedStorage(page, url(), { 'pelimo.token': user.token })
    await page.goto(`${url()}/settings/accounts`)
    await page.getByTestId('settings-mailboxes').getByRole('button', { name: account!.email }).click()
    const details = page.getByTestId('mailbox-details')
    // The service's events drive the sidebar's sync state: syncing, then idle again.
    const syncing = page.locator('.sync-state[aria-label="Syncing"]')
    await syncing.waitFor({ state: 'detached' })
    await details.getByRole('button', { name: 'Sync now' }).click()
    await syncing.waitFor({ state: 'attached' })
    await syncing.waitFor({ state: 'detached' })
    await details.getByTestId('mailbox-status').filter({ hasText: /^Synced / }).waitFor()

    await details.getByRole('button', { name: 'Remove mailbox' }).click()
    const question = page.getByRole('dialog', { name: `Remove ${account!.email} from all your devices? Mail stays on the server.` })
    await question.waitFor()
    await question.getByRole('button', { name: 'Cancel' }).click()
    await question.waitFor({ state: 'detached' })
    assert.equal((await mailboxes(url(), user.token)).length, 1)
    await details.getByRole('button', { name: 'Remove mailbox' }).click()
    await question.waitFor()
    await page.getByTestId('prompt-confirm').click()
    await page.getByTestId('settings-mailboxes').waitFor()
    assert.equal((await mailboxes(url(), user.token)).length, 0)
  })

  browserTest(() => suite.browser, 'a mailbox reopened while its sync runs still shows its buttons disabled', async (page) => {
    const user = await makeUser(suite.service, 'reopen-busy', { mailbox: true })
    const [account] = await mailboxes(url(), user.token)
    await seedStorage(page, url(), { 'pelimo.token': user.token })
    await page.goto(`${url()}/settings/accounts`)
    const open = () => page.getByTestId('settings-mailboxes').getByRole('button', { name: account!.email }).click()
    await open()
    const details = page.getByTestId('mailbox-details')
    const syncNow = details.getByRole('button', { name: 'Sync now' })
    const remove = details.getByRole('button', { name: 'Remove mailbox' })
    await suite.service.control('POST', '/faults', { path: `/mail/accounts/${account!.id}/sync`, method: 'POST', mode: 'hold' })
    try {
      await syncNow.click()
      await suite.service.control('GET', '/held?min=1')
      assert.deepEqual([await syncNow.isDisabled(), await remove.isDisabled()], [true, true])
      await page.getByTestId('settings-dialog').getByRole('button', { name: 'Mailboxes' }).first().click()
      await page.getByTestId('settings-mailboxes').waitFor()
      await open()
      await details.waitFor()
      assert.deepEqual([await syncNow.isDisabled(), await remove.isDisabled()], [true, true])
      await suite.service.control('POST', '/held/release', { action: 'apply' })
      await page.waitForFunction(
        () => !(document.querySelector('[data-testid="mailbox-details"] button.remove') as HTMLButtonElement | null)?.disabled,
      )
      assert.equal(await syncNow.isDisabled(), false)
    } finally {
      await suite.service.control('DELETE', '/faults')
      await suite.service.control('POST', '/held/release', { action: 'apply' })
    }
  })

  browserTest(() => suite.browser, 'a new user signs up, confirms, adds a mailbox on the welcome screen and lands in the inbox with mail', async (page) => {
    const email = newAddress('newcomer')
    await page.goto(`${url()}/auth`)
    await signUpThroughForm(page, { name: 'Nova Lind', email, password: TEST_PASSWORD })
    await page.waitForURL(/\/confirm-email/)
    const { code } = await latestMail(url(), email, 'verification')
    await page.getByLabel('Verification code').fill(code)
    await page.getByRole('button', { name: 'Confirm', exact: true }).click()

    await page.waitForURL((address) => address.pathname === '/welcome')
    const form = page.getByTestId('add-account-form')
    const mailbox = email.replace('@example.com', '@nova.test')
    await form.locator('input[name="email"]').fill(mailbox)
    await form.locator('input[name="password"]').fill('secret')
    await form.getByRole('button', { name: 'Continue' }).click()
    await form.getByRole('button', { name: 'Add mailbox' }).click()
    await page.waitForURL((address) => address.pathname.startsWith('/mail'))
    await page.getByText('Your mailbox is connected').first().waitFor()
  })

  browserTest(() => suite.browser, 'a mailbox whose login fails asks for its new password masked and sends it exactly as typed', async (page) => {
    const user = await makeUser(suite.service, 'password-prompt', { mailbox: true })
    await suite.service.control('POST', '/sync', { accountId: user.accountId, syncStatus: 'error', syncError: 'Login refused' })
    await seedStorage(page, url(), { 'pelimo.token': user.token })
    await page.goto(`${url()}/settings/accounts`)
    await page.getByTestId('settings-mailboxes').getByRole('button', { name: user.mailbox! }).click()
    const details = page.getByTestId('mailbox-details')
    await details.getByTestId('mailbox-status').filter({ hasText: 'Login refused' }).waitFor()
    assert.equal(await details.getByRole('button', { name: /^Sign in again with/ }).count(), 0)
    await details.getByRole('button', { name: 'Update password' }).click()
    const prompt = page.getByRole('dialog', { name: `Update password: ${user.mailbox!}` })
    await prompt.waitFor()
    const field = prompt.locator('input')
    assert.equal(await field.getAttribute('type'), 'password')
    const sent = page.waitForRequest((request) => request.method() === 'PUT' && request.url().endsWith('/credentials'))
    await field.fill('  new secret ')
    await page.getByTestId('prompt-confirm').click()
    assert.deepEqual((await sent).postDataJSON(), { password: '  new secret ' })
    await page.getByText('Done').first().waitFor()
  })
})
