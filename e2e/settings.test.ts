// The settings dialog in a real browser against the local service: synced settings, language and
// theme, devices, the password and deletion forms, and the mailboxes tab.
import assert from 'node:assert/strict'
import { describe } from 'node:test'
import type { Page } from 'playwright-core'
import { serviceCall, TEST_PASSWORD } from './support/accounts.ts'
import { browserTest, withServiceAndBrowser } from './support/browser.ts'
import { makeUser } from './support/operator.ts'
import { seedStorage } from './support/storage.ts'

async function signInToken(serviceUrl: string, email: string, name = 'Browser test'): Promise<string> {
  const reply = await serviceCall(serviceUrl, 'POST', '/auth/login', {
    email,
    password: TEST_PASSWORD,
    device: { name, platform: 'web' },
  })
  return String(reply.token)
}

/** Opens the workspace signed in as `token`, then the settings dialog on `tab`. */
async function openSettings(page: Page, serviceUrl: string, token: string, tab = 'general'): Promise<void> {
  await seedStorage(page, serviceUrl, { 'pelimo.token': token })
  await page.goto(`${serviceUrl}/settings/${tab}`)
  await page.getByTestId('settings-dialog').waitFor()
}

async function me(serviceUrl: string, token: string) {
  return (await serviceCall(serviceUrl, 'GET', '/me', undefined, token)) as {
    user: { displayName: string; settings: Record<string, unknown> }
  }
}

describe('settings dialog', () => {
  const suite = withServiceAndBrowser()
  const url = () => suite.service.url

  browserTest(() => suite.browser, 'synced settings change at once, reach the service and a second browser, and survive a reload', async (page) => {
    const user = await makeUser(suite.service, 'settings-sync', { mailbox: true, displayName: 'Sam Reed' })
    await openSettings(page, url(), user.token)
    const dialog = page.getByTestId('settings-dialog')
    // A record without members shows the defaults.
    assert.equal(await dialog.getByRole('switch', { name: 'Group into conversations' }).getAttribute('aria-checked'), 'true')
    assert.equal(await dialog.getByRole('switch', { name: 'Load remote images' }).getAttribute('aria-checked'), 'false')
    assert.equal(await dialog.getByRole('button', { name: 'System' }).getAttribute('aria-pressed'), 'true')

    await dialog.getByRole('switch', { name: 'Group into conversations' }).click()
    await dialog.getByRole('switch', { name: 'Load remote images' }).click()
    await dialog.getByLabel('Preview lines').selectOption('0')
    await dialog.getByRole('button', { name: 'Dark' }).click()
    await page.locator('html.dark').waitFor({ state: 'attached' })
    // The signature is saved when the dialog closes with Escape, not only when the field is left.
    await dialog.getByTestId('signature').fill('Sam  \n-- \nReed ')
    await page.keyboard.press('Escape')
    await dialog.waitFor({ state: 'detached' })

    await waitForSettings(url(), user.token, { threads: false, loadRemoteImages: true, previewLines: 0, theme: 'dark', signature: 'Sam  \n-- \nReed ' })

    await page.reload()
    await page.goto(`${url()}/settings/general`)
    await dialog.waitFor()
    assert.equal(await dialog.getByRole('switch', { name: 'Group into conversations' }).getAttribute('aria-checked'), 'false')
    assert.equal(await dialog.getByTestId('signature').inputValue(), 'Sam  \n-- \nReed ')

    // Another browser profile gets them from the service.
    const other = await suite.browser.newContext({ locale: 'en-US' })
    try {
      const second = await other.newPage()
      await openSettings(second, url(), await signInToken(url(), user.email))
      const otherDialog = second.getByTestId('settings-dialog')
      assert.equal(await otherDialog.getByRole('switch', { name: 'Load remote images' }).getAttribute('aria-checked'), 'true')
      assert.equal(await otherDialog.getByLabel('Preview lines').inputValue(), '0')
      assert.equal(await second.locator('html').getAttribute('class'), 'dark')
    } finally {
      await other.close()
    }
  })

  browserTest(() => suite.browser, 'switching the language re-renders the dialog in Russian; auto theme follows the system', async (page) => {
    const user = await makeUser(suite.service, 'settings-lang', { mailbox: true, displayName: 'Sam Reed' })
    await page.emulateMedia({ colorScheme: 'dark' })
    await openSettings(page, url(), user.token)
    await page.locator('html.dark').waitFor({ state: 'attached' })
    await page.emulateMedia({ colorScheme: 'light' })
    await page.waitForFunction(() => !document.documentElement.classList.contains('dark'))

    await page.getByTestId('settings-dialog').getByLabel('Language').selectOption('ru')
    await page.getByRole('heading', { name: 'Настройки' }).waitFor()
    await page.getByRole('button', { name: 'Ящики' }).waitFor()
    await waitForSettings(url(), user.token, { language: 'ru' })
  })

  browserTest(() => suite.browser, 'this device is never listed among the others; signing another device out ends its session', async (page) => {
    const user = await makeUser(suite.service, 'settings-devices', { mailbox: true, displayName: 'Sam Reed' })
    const otherToken = await signInToken(url(), user.email, 'Other laptop')
    const other = await suite.browser.newContext({ locale: 'en-US' })
    try {
      const second = await other.newPage()
      await seedStorage(second, url(), { 'pelimo.token': otherToken })
      await second.goto(`${url()}/mail`)
      await second.waitForURL((address) => address.pathname.startsWith('/mail'))

      await openSettings(page, url(), user.token, 'devices')
      const others = page.getByTestId('other-devices')
      await others.getByText('Other laptop').waitFor()
      // This page's own session shows as this device and never among the others.
      await page.getByTestId('settings-devices').getByText('Browser test').waitFor()
      assert.equal(await others.getByText('Browser test').count(), 0)
      const row = others.locator('li', { hasText: 'Other laptop' })
      await row.getByRole('button', { name: 'Sign out' }).click()
      await row.waitFor({ state: 'detached' })

      await second.reload()
      await second.waitForURL((address) => address.pathname === '/auth')
    } finally {
      await other.close()
    }
  })

  browserTest(() => suite.browser, 'a wrong current password or deletion password keeps everything', async (page) => {
    const user = await makeUser(suite.service, 'settings-account', { mailbox: true, displayName: 'Sam Reed' })
    await openSettings(page, url(), user.token, 'profile')
    const dialog = page.getByTestId('settings-dialog')

    await dialog.locator('summary', { hasText: 'Change password' }).click()
    const form = dialog.getByTestId('change-password')
    await form.locator('input[name="current-password"]').fill('not my password')
    await form.locator('input[name="new-password"]').fill('a new long password')
    await form.locator('input[name="confirm-password"]').fill('a new long passwor')
    // The mismatch shows only once the confirmation has been left.
    assert.equal(await form.getByRole('alert').count(), 0)
    await form.locator('input[name="new-password"]').focus()
    await form.getByText('Passwords do not match.').waitFor()
    await form.locator('input[name="confirm-password"]').fill('a new long password')
    await form.getByRole('button', { name: 'Change password' }).click()
    await form.getByRole('status').filter({ hasText: 'Wrong email or password.' }).waitFor()
    assert.equal(await form.locator('input[name="new-password"]').inputValue(), 'a new long password')

    await dialog.locator('summary', { hasText: 'Delete account' }).click()
    const deletion = dialog.getByTestId('delete-account')
    await deletion.locator('input[name="delete-password"]').fill('not my password')
    await deletion.getByRole('button', { name: 'Delete account' }).click()
    await deletion.getByText('Wrong email or password.').waitFor()
    // Still signed in, with the old password working.
    await me(url(), user.token)
    await signInToken(url(), user.email)

    // Closing forgets the typed passwords.
    await page.keyboard.press('Escape')
    await page.goto(`${url()}/settings/profile`)
    await dialog.waitFor()
    await dialog.locator('summary', { hasText: 'Delete account' }).click()
    assert.equal(await dialog.getByTestId('delete-account').locator('input[name="delete-password"]').inputValue(), '')
    assert.equal(await dialog.getByTestId('delete-account').getByRole('alert').count(), 0)
  })

  browserTest(() => suite.browser, 'a refused mailbox rename is undone; a colour change sticks', async (page) => {
    const user = await makeUser(suite.service, 'settings-edit', { mailbox: true, displayName: 'Sam Reed' })
    await openSettings(page, url(), user.token, 'accounts')
    const dialog = page.getByTestId('settings-dialog')
    await dialog.getByTestId('settings-mailboxes').getByRole('button', { name: user.mailbox! }).click()
    const details = dialog.getByTestId('mailbox-details')

    await suite.service.control('POST', '/faults', { path: `/api/v1/mail/accounts/${user.accountId!}`, method: 'PATCH', mode: 'status', status: 500, message: 'Storage is full' })
    const label = details.locator('input[name="mailbox-label"]')
    await label.fill('Work')
    await label.press('Enter')
    await page.getByText('Storage is full').waitFor()
    await page.waitForFunction(() => (document.querySelector('input[name="mailbox-label"]') as HTMLInputElement | null)?.value === '')

    // The swatch shows pressed at once; the service is asked after that, so wait for its answer.
    const saved = page.waitForResponse((response) => response.request().method() === 'PATCH' && response.url().endsWith(`/mail/accounts/${user.accountId!}`))
    await details.getByRole('button', { name: 'Teal' }).click()
    await details.getByRole('button', { name: 'Teal', pressed: true }).waitFor()
    assert.equal((await saved).status(), 200)
    const accounts = (await serviceCall(url(), 'GET', '/mail/accounts', undefined, user.token)) as unknown as Array<{ id: string; color: string; displayName: string }>
    const account = accounts.find((entry) => entry.id === user.accountId)
    assert.equal(account?.color, 'oklch(0.65 0.14 200)')
    assert.equal(account?.displayName, '')
  })
})

/** Waits until the service's record holds `expected` (the dialog sends each change on its own). */
async function waitForSettings(serviceUrl: string, token: string, expected: Record<string, unknown>): Promise<void> {
  const deadline = Date.now() + 10_000
  for (;;) {
    const settings = (await me(serviceUrl, token)).user.settings
    const missing = Object.entries(expected).filter(([key, value]) => settings[key] !== value)
    if (missing.length === 0) return
    if (Date.now() > deadline) assert.fail(`service settings lack ${JSON.stringify(Object.fromEntries(missing))}: ${JSON.stringify(settings)}`)
    await new Promise((resolve) => setTimeout(resolve, 100))
  }
}
