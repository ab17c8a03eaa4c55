import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { before, describe } from 'node:test'
import type { Page } from 'playwright-core'
import { newAddress, serviceCall, TEST_PASSWORD } from './support/accounts.ts'
import { browserTest, withServiceAndBrowser } from './support/browser.ts'
import { makeUser, openSignedIn, type MadeUser } from './support/operator.ts'

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8')

describe('the administration console', () => {
  const suite = withServiceAndBrowser({ PELIMO_EMAIL_VERIFICATION: '0' })
  let operator: MadeUser

  before(async () => {
    operator = await makeUser(suite.service, 'operator', { admin: true })
  })

  const api = <T>(path: string) =>
    serviceCall(suite.service.url, 'GET', path, undefined, operator.token) as Promise<T & Record<string, unknown>>

  async function searchUsers(page: Page, text: string): Promise<void> {
    const replied = page.waitForResponse((r) => r.url().includes('/api/v1/admin/users?') && new URL(r.url()).searchParams.get('q') === text)
    await page.getByTestId('admin-user-search').fill(text)
    await replied
  }

  browserTest(() => suite.browser, 'the operator sees the service figures and a 30-day chart ending today', async (page) => {
    await openSignedIn(page, suite.service, operator, '/admin')
    await page.getByTestId('admin-kpi-users').waitFor()
    const reply = await api<{ overview: { users: { total: number }; accounts: { total: number } } }>('/admin/overview')
    assert.match(await page.getByTestId('admin-kpi-users').innerText(), new RegExp(`^Users\\s+${reply.overview.users.total}\\s`))
    assert.match(await page.getByTestId('admin-kpi-mailboxes').innerText(), new RegExp(`Mailboxes\\s+${reply.overview.accounts.total}\\s`))
    const days = await page.getByTestId('admin-signups').locator('.bar').evaluateAll((bars) => bars.map((b) => b.getAttribute('data-day')))
    assert.equal(days.length, 30)
    assert.equal(days[29], new Date().toISOString().slice(0, 10))
    // The operator signed up today: today's bar carries at least that sign-up.
    const title = await page.locator(`.bar[data-day="${days[29]}"]`).getAttribute('title')
    assert.match(title ?? '', new RegExp(`^${days[29]}: [1-9]\\d*$`))
    assert.equal(await page.getByTestId('admin-nav-overview').getAttribute('aria-current'), 'page')
    await page.getByRole('img', { name: 'Sign-ups, last 30 days' }).waitFor()
  })

  browserTest(() => suite.browser, 'all-zero sign-ups still draw 30 bars of 2 per cent', async (page) => {
    const real = await api<Record<string, unknown> & { overview: Record<string, unknown> }>('/admin/overview')
    await page.route('**/api/v1/admin/overview', (route) =>
      route.fulfill({ json: { ...real, overview: { ...real.overview, signupsByDay: [] } } }),
    )
    await openSignedIn(page, suite.service, operator, '/admin/overview')
    const bars = page.getByTestId('admin-signups').locator('.bar')
    await bars.first().waitFor()
    const heights = await bars.evaluateAll((list) => list.map((b) => (b as HTMLElement).style.height))
    assert.deepEqual(heights, Array(30).fill('2%'))
  })

  browserTest(() => suite.browser, 'a failed refresh shows the error above the figures it keeps', async (page) => {
    await openSignedIn(page, suite.service, operator, '/admin')
    const users = page.getByTestId('admin-kpi-users')
    await users.waitFor()
    const before = await users.innerText()
    await suite.service.control('POST', '/faults', {
      path: '/api/v1/admin/overview',
      method: 'GET',
      mode: 'status',
      status: 503,
      code: 'unavailable',
      message: 'Figures are being recomputed',
    })
    await page.getByTestId('admin-refresh').click()
    await page.getByRole('alert').filter({ hasText: 'Figures are being recomputed' }).waitFor()
    assert.equal(await users.innerText(), before)
    assert.equal(await page.getByTestId('admin-refresh').isEnabled(), true)
  })

  browserTest(() => suite.browser, 'Load more on events continues after the id of the last event shown', async (page) => {
    // The log must hold more than one page of 100.
    const existing = await api<{ items: unknown[] }>('/admin/events?limit=101')
    await Promise.all(
      Array.from({ length: Math.max(0, 101 - existing.items.length) }, () =>
        suite.service.control('POST', '/users', { email: newAddress('event'), password: TEST_PASSWORD }),
      ),
    )
    const requests: URL[] = []
    page.on('request', (r) => {
      if (r.url().includes('/api/v1/admin/events')) requests.push(new URL(r.url()))
    })
    const firstPage = page.waitForResponse((r) => r.url().includes('/api/v1/admin/events'))
    await openSignedIn(page, suite.service, operator, '/admin/events')
    const first = (await (await firstPage).json()) as { items: Array<{ id: string }> }
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="admin-event-row"]').length === 100)
    await page.getByTestId('admin-load-more').click()
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="admin-event-row"]').length > 100)
    const more = requests.at(-1)!
    assert.equal(more.searchParams.get('before'), first.items[99]!.id)
    assert.equal(more.searchParams.get('type'), null)
  })

  browserTest(() => suite.browser, 'a user who is not an operator is sent to the mail workspace', async (page) => {
    const plain = await makeUser(suite.service, 'plain')
    await openSignedIn(page, suite.service, plain, '/admin/users')
    await page.waitForURL((url) => url.pathname.startsWith('/mail'))
    assert.equal(await page.getByTestId('admin-page').count(), 0)
  })

  browserTest(() => suite.browser, 'search pages by sign-up time and Load more adds the rest without duplicates', async (page) => {
    const tag = `pager${Date.now()}`
    await Promise.all(
      Array.from({ length: 52 }, () => suite.service.control('POST', '/users', { email: newAddress(tag), password: TEST_PASSWORD })),
    )
    const requests: URL[] = []
    page.on('request', (r) => {
      if (r.url().includes('/api/v1/admin/users?')) requests.push(new URL(r.url()))
    })
    await openSignedIn(page, suite.service, operator, '/admin/users')
    await searchUsers(page, tag)
    const rows = page.getByTestId('admin-user-row')
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="admin-user-row"]').length === 50)
    assert.equal(await page.getByTestId('admin-user-count').innerText(), '50')
    const lastShown = (await rows.nth(49).locator('.row-link').innerText()).trim()
    const listed = await api<{ items: Array<{ email: string; createdAt: string }> }>(`/admin/users?q=${tag}&limit=50`)
    const fiftieth = listed.items[49]!
    assert.equal(lastShown, fiftieth.email)

    await page.getByTestId('admin-load-more').click()
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="admin-user-row"]').length === 52)
    const more = requests.at(-1)!
    assert.equal(more.searchParams.get('before'), fiftieth.createdAt)
    assert.equal(more.searchParams.get('q'), tag)
    assert.equal(more.searchParams.get('limit'), '50')
    const emails = await rows.locator('.row-link').allInnerTexts()
    assert.equal(new Set(emails).size, 52)
    assert.ok(emails.every((e) => e.startsWith(tag)))
    // 2 < 50: the list is exhausted.
    assert.equal(await page.getByTestId('admin-load-more').count(), 0)
  })

  browserTest(() => suite.browser, 'a superseded search reply never replaces the newer one', async (page) => {
    const first = await makeUser(suite.service, `stale${Date.now()}a`)
    const second = await makeUser(suite.service, `stale${Date.now()}b`)
    const firstQuery = first.email.split('@')[0]!
    const secondQuery = second.email.split('@')[0]!
    let releaseFirst: () => void = () => undefined
    const firstHeld = new Promise<void>((resolve) => (releaseFirst = resolve))
    await page.route('**/api/v1/admin/users?*', async (route) => {
      if (new URL(route.request().url()).searchParams.get('q') === firstQuery) await firstHeld
      await route.continue()
    })
    await openSignedIn(page, suite.service, operator, '/admin/users')
    await page.getByTestId('admin-user-row').first().waitFor()
    const firstSent = page.waitForRequest((r) => new URL(r.url()).searchParams.get('q') === firstQuery)
    await page.getByTestId('admin-user-search').fill(firstQuery)
    await firstSent
    await searchUsers(page, secondQuery)
    await page.getByText(second.email).waitFor()
    const lateReply = page.waitForEvent('requestfinished', (r) => new URL(r.url()).searchParams.get('q') === firstQuery)
    releaseFirst()
    await lateReply
    // A fetch of the page's own, finished after the late reply, is handled after it in the page.
    await page.evaluate(() => fetch('/startup.css').then((r) => r.text()))
    assert.deepEqual(await page.getByTestId('admin-user-row').locator('.row-link').allInnerTexts(), [second.email])
  })

  browserTest(() => suite.browser, 'a user row opens from the keyboard and pause and resume change the mailbox', async (page) => {
    const owner = await makeUser(suite.service, `keyed${Date.now()}`, { mailbox: true, displayName: 'Keyboard Owner' })
    await openSignedIn(page, suite.service, operator, '/admin/users')
    await searchUsers(page, owner.email)
    await page.getByRole('button', { name: owner.email }).focus()
    await page.keyboard.press('Enter')
    await page.waitForURL(`**/admin/users/${owner.id}`)
    const toggle = page.getByTestId('admin-mailbox-toggle')
    await toggle.waitFor()
    assert.equal(await toggle.innerText(), 'Pause')

    const accountState = async () =>
      (await api<{ accounts: Array<{ id: string; syncStatus: string; pausedReason?: string }> }>(`/admin/users/${owner.id}`)).accounts.find(
        (a) => a.id === owner.accountId,
      )!
    await toggle.click()
    await page.getByTestId('admin-mailbox-status').filter({ hasText: 'paused' }).waitFor()
    await page.getByText('by admin').waitFor()
    assert.deepEqual(
      { status: (await accountState()).syncStatus, reason: (await accountState()).pausedReason },
      { status: 'paused', reason: 'admin' },
    )
    assert.equal(await toggle.innerText(), 'Resume')

    await toggle.click()
    await page.getByRole('button', { name: 'Pause' }).waitFor()
    assert.notEqual((await accountState()).syncStatus, 'paused')
    assert.equal(await page.getByText('by admin').count(), 0)
    // The detail lists the user's own events, newest first, including the operator's actions.
    await page.getByTestId('admin-user-event').filter({ hasText: 'sync.resumed' }).first().waitFor()
  })

  browserTest(() => suite.browser, 'a refused pause shows the service message as a toast and keeps the mailbox', async (page) => {
    const owner = await makeUser(suite.service, 'refused', { mailbox: true })
    await suite.service.control('POST', '/faults', {
      path: `/api/v1/admin/accounts/${owner.accountId}/pause`,
      method: 'POST',
      mode: 'status',
      status: 409,
      code: 'conflict',
      message: 'Mailbox is busy <b>now</b>',
    })
    await openSignedIn(page, suite.service, operator, `/admin/users/${owner.id}`)
    const toggle = page.getByTestId('admin-mailbox-toggle')
    await toggle.click()
    await page.getByText('Mailbox is busy <b>now</b>').waitFor()
    assert.equal(await toggle.innerText(), 'Pause')
    assert.equal(await toggle.isEnabled(), true)
    assert.notEqual(await page.getByTestId('admin-mailbox-status').innerText(), 'paused')
  })

  browserTest(() => suite.browser, 'the event filter restarts the list with only that type', async (page) => {
    const requests: URL[] = []
    page.on('request', (r) => {
      if (r.url().includes('/api/v1/admin/events')) requests.push(new URL(r.url()))
    })
    await openSignedIn(page, suite.service, operator, '/admin/events')
    await page.getByTestId('admin-event-row').first().waitFor()
    const replied = page.waitForResponse((r) => r.url().includes('type=user.signup'))
    await page.getByTestId('admin-event-type').selectOption('user.signup')
    await replied
    await page.waitForFunction(() =>
      [...document.querySelectorAll('[data-testid="admin-event-type-cell"]')].every((cell) => cell.textContent === 'user.signup'),
    )
    const last = requests.at(-1)!
    assert.equal(last.searchParams.get('type'), 'user.signup')
    assert.equal(last.searchParams.get('before'), null)
    assert.equal(last.searchParams.get('limit'), '100')
    const types = await page.getByTestId('admin-event-type-cell').allInnerTexts()
    assert.ok(types.length > 0)
    assert.deepEqual(new Set(types), new Set(['user.signup']))
    // A user link shows the id's first 8 characters and opens that user.
    const events = await api<{ items: Array<{ userId?: string }> }>('/admin/events?type=user.signup&limit=100')
    const userId = events.items[0]!.userId!
    await page.getByRole('button', { name: `${userId.slice(0, 8)}…` }).first().click()
    await page.waitForURL(`**/admin/users/${userId}`)
  })

  // The route decodes the id: "..%2F..%2Fme" is "../../me", which unencoded in the request path would
  // climb out of /admin/users/ to the operator's own profile.
  browserTest(() => suite.browser, 'an id with path characters reaches only the user endpoint', async (page) => {
    const requests: string[] = []
    page.on('request', (r) => {
      if (r.url().includes('/api/v1/')) requests.push(new URL(r.url()).pathname)
    })
    const replied = page.waitForResponse((r) => r.url().includes('/api/v1/admin/users/'))
    await openSignedIn(page, suite.service, operator, '/admin/users/..%2F..%2Fme')
    const reply = await replied
    assert.equal(new URL(reply.url()).pathname, '/api/v1/admin/users/..%2F..%2Fme')
    assert.equal(reply.status(), 404)
    assert.equal(((await reply.json()) as { error: { code: string } }).error.code, 'not_found')
    await page.getByRole('alert').filter({ hasText: 'User not found' }).waitFor()
    assert.deepEqual(
      requests.filter((p) => p.startsWith('/api/v1/admin/users/')),
      ['/api/v1/admin/users/..%2F..%2Fme'],
    )
  })

  browserTest(() => suite.browser, 'the sync-errors section lists the failing mailboxes', async (page) => {
    const failing = await makeUser(suite.service, 'failing', { mailbox: true })
    await suite.service.control('POST', '/sync', { accountId: failing.accountId, syncStatus: 'error', syncError: 'Login refused by <server>' })
    await openSignedIn(page, suite.service, operator, '/admin')
    await page.getByTestId('admin-nav-sync').click()
    const row = page.getByTestId('admin-sync-row').filter({ hasText: failing.mailbox! })
    await row.waitFor()
    assert.match(await row.innerText(), /Login refused by <server>/)
    const listed = await api<{ items: unknown[] }>('/admin/sync/errors')
    assert.equal(await page.getByTestId('admin-sync-row').count(), listed.items.length)
    assert.equal(await page.getByTestId('admin-nav-sync').getAttribute('aria-current'), 'page')
  })

  for (const scheme of ['light', 'dark'] as const) {
    browserTest(
      () => suite.browser,
      `the console passes the accessibility checks in the ${scheme} theme`,
      async (page) => {
        for (const path of ['/admin', '/admin/users', `/admin/users/${operator.id}`, '/admin/events']) {
          await openSignedIn(page, suite.service, operator, path)
          await page.locator('.admin-table, .kpis').first().waitFor()
          await page.waitForFunction(() => !document.querySelector('.admin-view .spin'))
          await page.addScriptTag({ content: axeSource })
          const violations = await page.evaluate(async () => {
            const result = await (window as unknown as { axe: { run: (el: Element) => Promise<{ violations: Array<{ id: string; nodes: unknown[] }> }> } }).axe.run(
              document.querySelector('[data-testid="admin-page"]')!,
            )
            return result.violations.map((v) => `${v.id}: ${JSON.stringify(v.nodes.map((n) => (n as { target: unknown; failureSummary: string }).target))}`)
          })
          assert.deepEqual(violations, [], path)
        }
      },
      { colorScheme: scheme },
    )
  }
})
