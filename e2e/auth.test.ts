// The sign-in screens in a real browser against the local service: sign-up with the code from
// the outbox, sign-in and sign-out, a wrong password, the reset and verification links, a custom
// server, and the whole flow in Russian.
import assert from 'node:assert/strict'
import { after, describe } from 'node:test'
import type { Browser, Page } from 'playwright-core'
import { browserTest, withServiceAndBrowser } from './support/browser.ts'
import { signUpThroughForm } from './support/accounts.ts'
import { latestMail } from './support/outbox.ts'
import { startService, TEST_PORT } from './support/service.ts'

let counter = 0
function newAddress(tag: string): string {
  counter += 1
  return `${tag}-${process.pid}-${Date.now()}-${counter}@example.com`
}

const PASSWORD = 'correct horse battery'
const device = { name: 'Browser test', platform: 'web' }

async function api(serviceUrl: string, method: string, path: string, body: unknown) {
  const reply = await fetch(`${serviceUrl}/api/v1${path}`, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  })
  const text = await reply.text()
  if (!reply.ok) throw new Error(`${method} ${path} answered ${reply.status}: ${text}`)
  return text ? (JSON.parse(text) as Record<string, unknown>) : {}
}

/** A confirmed user without mailboxes, made through the service's test controls. */
async function createUser(serviceUrl: string, email: string, options: { mailbox?: string } = {}) {
  const reply = await fetch(`${serviceUrl}/__dev/users`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email, password: PASSWORD, verified: true, ...options }),
  })
  if (!reply.ok) throw new Error(`creating ${email} answered ${reply.status}: ${await reply.text()}`)
}

async function signIn(page: Page, email: string, password: string) {
  await page.locator('input[name="email"]').fill(email)
  await page.locator('input[name="password"]').fill(password)
  await page.locator('button[type="submit"]').click()
}

async function signUpInForm(page: Page, email: string, labels: { signUp: string }) {
  await signUpThroughForm(page, { name: 'Ann Lee', email, password: PASSWORD }, labels.signUp)
}

/**
 * Signed in and confirmed: the page has left the sign-in screens for the mail workspace, which
 * sends a user without mailboxes on to the welcome screen. Ends on the welcome screen.
 */
async function reachWelcome(page: Page, serviceUrl: string, heading = 'Add your first mailbox') {
  await page.waitForURL((url) => url.pathname === '/welcome' || url.pathname.startsWith('/mail'))
  assert.notEqual(await page.evaluate(() => localStorage.getItem('pelimo.token')), null)
  if (new URL(page.url()).pathname !== '/welcome') await page.goto(serviceUrl + '/welcome')
  await page.getByRole('heading', { name: heading }).waitFor()
}

describe('sign-in screens', () => {
  const suite = withServiceAndBrowser()

  browserTest(() => suite.browser, 'sign up, confirm with the code from the outbox, sign out and sign in again', async (page) => {
    const email = newAddress('signup')
    await page.goto(suite.service.url + '/auth')
    await page.getByRole('heading', { name: 'Sign in to Pelimo' }).waitFor()
    await signUpInForm(page, email, { signUp: 'Sign up' })

    await page.waitForURL(/\/confirm-email/)
    await page.getByRole('heading', { name: 'Confirm your email' }).waitFor()
    await page.getByText(email).waitFor()
    // The code went out with the sign-up: the screen counts down instead of sending a second one.
    await page.getByRole('button', { name: /Send another code in \d+s/ }).waitFor()
    assert.equal(await page.getByRole('button', { name: /Send another code/ }).isDisabled(), true)

    const mail = await latestMail(suite.service.url, email, 'verification')
    assert.match(mail.code, /^\d{6}$/)
    const confirm = page.getByRole('button', { name: 'Confirm', exact: true })
    await page.locator('input[name="code"]').fill(`${mail.code.slice(0, 3)}-${mail.code.slice(3)}x9`)
    assert.equal(await page.locator('input[name="code"]').inputValue(), mail.code)
    await confirm.click()

    await reachWelcome(page, suite.service.url)

    await page.getByRole('button', { name: 'Sign out' }).click()
    await page.waitForURL(/\/auth/)
    assert.equal(await page.evaluate(() => localStorage.getItem('pelimo.token')), null)

    await signIn(page, email, PASSWORD)
    await reachWelcome(page, suite.service.url)
  })

  browserTest(() => suite.browser, 'a wrong code is refused and a right one still works', async (page) => {
    const email = newAddress('code')
    await page.goto(suite.service.url + '/auth')
    await signUpInForm(page, email, { signUp: 'Sign up' })
    await page.waitForURL(/\/confirm-email/)
    const mail = await latestMail(suite.service.url, email, 'verification')
    const wrong = mail.code === '000000' ? '111111' : '000000'
    const confirm = page.getByRole('button', { name: 'Confirm', exact: true })
    await page.locator('input[name="code"]').fill(wrong.slice(0, 5))
    assert.equal(await confirm.isDisabled(), true)
    await page.locator('input[name="code"]').fill(wrong)
    await page.locator('input[name="code"]').press('Enter')
    await page.getByRole('alert').filter({ hasText: 'The code is incorrect, expired, or has too many attempts.' }).waitFor()
    await page.locator('input[name="code"]').fill(mail.code)
    await confirm.click()
    await reachWelcome(page, suite.service.url)
  })

  browserTest(() => suite.browser, 'a reload of the code screen right after sign-up sends no second code', async (page) => {
    const email = newAddress('reload')
    await page.goto(suite.service.url + '/auth')
    await signUpInForm(page, email, { signUp: 'Sign up' })
    await page.waitForURL(/\/confirm-email/)
    await page.reload()
    // The service refuses a second code this soon; the screen treats that as the code being on its way.
    await page.getByText('Email sent. Check your spam folder if you cannot find it.').waitFor()
    await page.getByRole('button', { name: /Send another code in \d+s/ }).waitFor()
    assert.equal(await page.getByRole('alert').count(), 0)
    const outbox = (await (await fetch(`${suite.service.url}/__dev/outbox?to=${encodeURIComponent(email)}`)).json()) as { items: unknown[] }
    assert.equal(outbox.items.length, 1)
  })

  browserTest(() => suite.browser, 'a code that could not be sent says so and can be sent again', async (page) => {
    await page.goto(suite.service.url + '/auth')
    await signUpInForm(page, newAddress('lost').replace('example.com', 'undeliverable.test'), { signUp: 'Sign up' })
    await page.waitForURL(/\/confirm-email/)
    await page.getByRole('alert').filter({ hasText: 'Could not send the code. Please try again.' }).waitFor()
    assert.equal(await page.getByRole('button', { name: 'Send a new code' }).isEnabled(), true)
  })

  browserTest(() => suite.browser, 'differing passwords in the sign-up form send nothing', async (page) => {
    const requests: string[] = []
    page.on('request', (request) => {
      if (request.url().includes('/api/v1/auth/')) requests.push(request.url())
    })
    await page.goto(suite.service.url + '/auth')
    await page.getByRole('button', { name: 'Sign up', exact: true }).click()
    await page.locator('input[name="email"]').fill(newAddress('mismatch'))
    await page.locator('input[name="password"]').fill(PASSWORD)
    await page.locator('input[name="confirm-password"]').fill(PASSWORD + '!')
    // No complaint while the user is still typing in the confirmation.
    assert.equal(await page.getByText('Passwords do not match.').count(), 0)
    await page.locator('button[type="submit"]').click()
    await page.getByRole('alert').filter({ hasText: 'Passwords do not match.' }).waitFor()
    assert.equal(await page.locator('input[name="confirm-password"]').getAttribute('aria-invalid'), 'true')
    assert.deepEqual(requests, [])
  })

  browserTest(() => suite.browser, 'a wrong password shows "Wrong email or password."', async (page) => {
    const email = newAddress('wrong')
    await createUser(suite.service.url, email)
    await page.goto(suite.service.url + '/auth')
    await signIn(page, email, 'not the password')
    await page.getByRole('alert').filter({ hasText: 'Wrong email or password.' }).waitFor()
    assert.match(page.url(), /\/auth/)
    assert.equal(await page.locator('button[type="submit"]').isEnabled(), true)
  })

  browserTest(() => suite.browser, 'forgot password, then the reset link from the outbox sets a new password', async (page) => {
    const email = newAddress('reset')
    await createUser(suite.service.url, email)
    await page.goto(suite.service.url + '/auth')
    await page.getByRole('button', { name: 'Forgot password?' }).click()
    await page.getByRole('heading', { name: 'Reset password' }).waitFor()
    assert.equal(await page.locator('input[name="password"]').count(), 0)
    await page.locator('input[name="email"]').fill(email)
    await page.getByRole('button', { name: 'Send link' }).click()
    await page.getByText('If an account exists for this email, a link has been sent.').waitFor()
    assert.equal(await page.getByRole('button', { name: 'Send link' }).isDisabled(), true)

    const mail = await latestMail(suite.service.url, email, 'reset')
    const link = new URL(mail.link)
    await page.goto(suite.service.url + link.pathname + link.search)
    await page.getByRole('heading', { name: 'Set a new password' }).waitFor()
    const newPassword = 'a brand new secret'
    await page.locator('input[name="new-password"]').fill(newPassword)
    await page.locator('input[name="confirm-password"]').fill(newPassword)
    await page.getByRole('button', { name: 'Save' }).click()
    await page.getByRole('heading', { name: 'Password updated. You can sign in now.' }).waitFor()
    assert.equal(new URL(page.url()).search, '', 'the used token leaves the address')

    // A reload shows the form again: the token is gone with the address, so nothing is re-sent.
    let resent = 0
    page.on('request', (request) => {
      if (request.url().endsWith('/api/v1/auth/reset')) resent += 1
    })
    await page.reload()
    await page.getByRole('heading', { name: 'Set a new password' }).waitFor()
    assert.equal(new URL(page.url()).search, '')
    assert.equal(resent, 0)
    await page.goto(suite.service.url + '/auth')
    await signIn(page, email, PASSWORD)
    await page.getByRole('alert').filter({ hasText: 'Wrong email or password.' }).waitFor()
    await page.locator('input[name="password"]').fill(newPassword)
    await page.locator('button[type="submit"]').click()
    await reachWelcome(page, suite.service.url)
  })

  browserTest(() => suite.browser, 'a used or forged reset link says so', async (page) => {
    await page.goto(suite.service.url + '/reset?token=' + 'x'.repeat(40))
    await page.locator('input[name="new-password"]').fill('another secret 1')
    await page.locator('input[name="confirm-password"]').fill('another secret 1')
    await page.getByRole('button', { name: 'Save' }).click()
    await page.getByRole('alert').filter({ hasText: 'The link is invalid or has expired.' }).waitFor()
    // In a browser the same link can be handed to the desktop application.
    const openInApp = page.getByRole('link', { name: 'Open in app' })
    assert.equal(await openInApp.getAttribute('href'), 'pelimo://reset?token=' + 'x'.repeat(40))
  })

  browserTest(() => suite.browser, 'a /verify?token=… link confirms the address', async (page) => {
    const email = newAddress('verify')
    // Signed up elsewhere (another device): the confirmation e-mail is on its way.
    await api(suite.service.url, 'POST', '/auth/signup', { email, password: PASSWORD, displayName: 'Test User', device })
    const mail = await latestMail(suite.service.url, email, 'verification')
    const link = new URL(mail.link)
    assert.equal(link.pathname, '/verify')

    await page.goto(suite.service.url + link.pathname + link.search)
    await page.getByRole('heading', { name: 'Your email is confirmed.' }).waitFor()
    await page.getByRole('button', { name: 'Go to the app' }).click()
    await page.waitForURL(/\/auth/)
    await signIn(page, email, PASSWORD)
    // Confirmed: straight past the code screen.
    await reachWelcome(page, suite.service.url)

    await page.goto(suite.service.url + link.pathname + link.search)
    await page.getByRole('heading', { name: 'The link is invalid or has expired.' }).waitFor()
  })

  browserTest(() => suite.browser, 'sign-in against a custom server address', async (page) => {
    const other = await startService({}, String(TEST_PORT + 1))
    try {
      const email = newAddress('custom')
      await createUser(other.url, email)
      await page.goto(suite.service.url + '/auth')
      const logo = page.getByRole('button', { name: 'Pelimo' })
      for (let i = 0; i < 4; i++) await logo.click()
      assert.equal(await page.getByRole('button', { name: /^Server:/ }).count(), 0)
      await logo.click()
      await page.getByRole('button', { name: `Server: ${suite.service.url}` }).click()
      await page.locator('input[name="server"]').fill(`  ${other.url}/  `)
      await signIn(page, email, PASSWORD)
      await reachWelcome(page, suite.service.url)
      assert.equal(await page.evaluate(() => localStorage.getItem('pelimo.server')), other.url)

      // The choice survives a reload and the sign-in screen names it.
      await page.getByRole('button', { name: 'Sign out' }).click()
      await page.waitForURL(/\/auth/)
      await page.reload()
      await page.getByRole('button', { name: `Server: ${other.url}` }).waitFor()
    } finally {
      await other.stop()
    }
  })

  browserTest(() => suite.browser, 'an entry link waits for the first mailbox, then opens over the workspace', async (page) => {
    const email = newAddress('entry')
    await createUser(suite.service.url, email)
    await page.goto(suite.service.url + '/settings/devices')
    await page.waitForURL((url) => url.pathname === '/auth' && url.searchParams.get('next') === '/settings/devices')
    await signIn(page, email, PASSWORD)
    await page.waitForURL((url) => url.pathname === '/welcome' && url.searchParams.get('next') === '/settings/devices')
    await page.getByRole('heading', { name: 'Add your first mailbox' }).waitFor()

    const withMailbox = newAddress('entry-mailbox')
    await createUser(suite.service.url, withMailbox, { mailbox: `box-${Date.now()}@company.test` })
    await page.getByRole('button', { name: 'Sign out' }).click()
    await page.waitForURL(/\/auth/)
    await page.goto(suite.service.url + '/compose?to=' + encodeURIComponent('ann@example.com;broken'))
    await signIn(page, withMailbox, PASSWORD)
    await page.waitForURL((url) => url.pathname === '/mail' && url.search === '')
  })

  browserTest(
    () => suite.browser,
    'the whole flow in Russian',
    async (page) => {
      const email = newAddress('ru')
      await page.goto(suite.service.url + '/auth')
      await page.getByRole('heading', { name: 'Вход в Pelimo' }).waitFor()
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'ru')
      await signUpInForm(page, email, { signUp: 'Зарегистрироваться' })
      await page.waitForURL(/\/confirm-email/)
      await page.getByRole('heading', { name: 'Подтвердите email' }).waitFor()
      await page.getByRole('button', { name: /Повторная отправка через \d+ с/ }).waitFor()
      const mail = await latestMail(suite.service.url, email, 'verification')
      await page.locator('input[name="code"]').fill(mail.code)
      await page.getByRole('button', { name: 'Подтвердить' }).click()
      await reachWelcome(page, suite.service.url, 'Добавьте первый почтовый ящик')
      await page.getByRole('button', { name: 'Выйти' }).click()
      await page.waitForURL(/\/auth/)
      await signIn(page, email, 'не тот пароль')
      await page.getByRole('alert').filter({ hasText: 'Неверный email или пароль.' }).waitFor()
    },
    { locale: 'ru-RU' },
  )
})
