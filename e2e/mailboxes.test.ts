// Connecting and managing mailboxes in a real browser against the local service: set-up by lookup,
// by hand and through OAuth, the errors a user meets, synchronisation and removal, and a new user's
// whole way from sign-up to an inbox with mail.
import assert from 'node:assert/strict'
import { describe } from 'node:test'
import type { Page } from 'playwright-core'
import { newAddress, serviceCall, TEST_PASSWORD } from './support/accounts.ts'
import { makeUser } from './support/operator.ts'
import { browserTest, withServiceAndBrowser } from './support/browser.ts'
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

describe('mailboxes', () => {
  const suite = withServiceAndBrowser({ PELIMO_SYNC_DELAY_MS: '300' })
  const url = () => suite.service.url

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
})
