// The mail store and its realtime channel in a browser against the local service: a start with the
// service down, the catch-up after a dropped connection, the reconnection backoff, new mail in the
// open view, and new-mail notifications for a page the user is not looking at.
import assert from 'node:assert/strict'
import { beforeEach, describe } from 'node:test'
import type { BrowserContext, Page } from 'playwright-core'
import { browserTest, withServiceAndBrowser } from './support/browser.ts'
import { openWorkspace } from './support/mailbox.ts'

interface ChannelLog {
  connections: { userId: string; ready: boolean }[]
  attempts: { at: number | string; outcome: string }[]
}

/**
 * Records every notification the page shows, through the browser's own Notification API, and lets
 * the test hide the page (headless pages never lose visibility or focus on their own).
 */
async function recordNotifications(context: BrowserContext): Promise<void> {
  // Plain script text: the page must run it exactly as written.
  await context.addInitScript({
    content: `
      window.pageHidden = false
      window.shownNotifications = []
      Object.defineProperty(Document.prototype, 'visibilityState', { get: () => (window.pageHidden ? 'hidden' : 'visible'), configurable: true })
      Object.defineProperty(Document.prototype, 'hidden', { get: () => window.pageHidden, configurable: true })
      Document.prototype.hasFocus = () => !window.pageHidden
      if (window.Notification) {
        window.Notification = new Proxy(window.Notification, {
          construct(target, args) {
            window.shownNotifications.push({ title: args[0], body: (args[1] && args[1].body) || '', link: args[1] && args[1].data })
            return Reflect.construct(target, args)
          },
        })
      }
    `,
  })
}

function shownNotifications(page: Page): Promise<Array<{ title: string; body: string; link: string }>> {
  return page.evaluate(() => (window as unknown as { shownNotifications: Array<{ title: string; body: string; link: string }> }).shownNotifications)
}

function row(page: Page, subject: string) {
  return page.getByRole('option', { name: new RegExp(subject) })
}

describe('mail store and realtime channel', () => {
  const suite = withServiceAndBrowser()
  const control = <T = unknown>(method: string, path: string, body?: unknown) => suite.service.control<T>(method, path, body)
  beforeEach(async () => {
    await control('POST', '/reset')
    await control('DELETE', '/ws')
  })

  /** Waits until the demo user's socket has said "ready". */
  async function channelReady(): Promise<void> {
    for (;;) {
      const log = await control<ChannelLog>('GET', '/ws')
      if (log.connections.some((c) => c.ready)) return
      await control('GET', '/settled?wait=1&timeoutMs=200')
    }
  }

  browserTest(() => suite.browser, 'a second start with the service down shows the cached inbox and the offline state', async (page) => {
    const subject = `Cached ${Date.now()}`
    await control('POST', '/deliver', { subject })
    await openWorkspace(page, suite.service.url)
    await row(page, subject).waitFor()
    // The service stops answering: every request fails as a lost connection, the channel is refused.
    await control('POST', '/faults', { path: '/api/v1/*', mode: 'reset', count: 10_000 })
    await control('POST', '/ws/refuse', { mode: 'refuse', count: 10_000 })
    await page.reload()
    await row(page, subject).waitFor()
    await page.getByRole('status').filter({ hasText: 'No connection' }).waitFor()
    assert.equal(new URL(page.url()).pathname.startsWith('/mail'), true, 'the workspace, not the sign-in screen')
  })

  browserTest(() => suite.browser, 'a dropped connection brings one catch-up after "ready": accounts and folders, then the list', async (page) => {
    await openWorkspace(page, suite.service.url)
    await page.getByRole('option').first().waitFor()
    await channelReady()
    await control('GET', '/settled?wait=1')
    const seen: string[] = []
    page.on('request', (request) => {
      const path = new URL(request.url()).pathname
      if (['/api/v1/mail/accounts', '/api/v1/mail/folders', '/api/v1/mail/messages'].includes(path)) seen.push(path)
    })
    const listed = page.waitForRequest((request) => new URL(request.url()).pathname === '/api/v1/mail/messages')
    await control('POST', '/ws/drop')
    await listed
    await channelReady()
    await control('GET', '/settled?wait=1')
    await page.waitForLoadState('networkidle')
    assert.deepEqual([...seen.slice(0, 2)].sort(), ['/api/v1/mail/accounts', '/api/v1/mail/folders'], seen.join(' '))
    assert.deepEqual(seen.slice(2), ['/api/v1/mail/messages'], seen.join(' '))
  })

  browserTest(() => suite.browser, 'refused reconnections wait 2 and then 4 seconds', async (page) => {
    await openWorkspace(page, suite.service.url)
    await channelReady()
    await control('DELETE', '/ws')
    await control('POST', '/ws/refuse', { mode: 'refuse', count: 2 })
    await control('POST', '/ws/drop')
    for (;;) {
      const log = await control<ChannelLog>('GET', '/ws')
      if (log.attempts.length >= 3 && log.connections.some((c) => c.ready)) break
      await control('GET', '/settled?wait=1&timeoutMs=500')
    }
    const { attempts } = await control<ChannelLog>('GET', '/ws')
    assert.deepEqual(attempts.slice(0, 3).map((a) => a.outcome), ['refused', 'refused', 'accepted'])
    const times = attempts.slice(0, 3).map((a) => (typeof a.at === 'string' ? Date.parse(a.at) : a.at))
    const gaps = times.map((at, i) => (i === 0 ? 0 : at - times[i - 1]!)).slice(1)
    for (const [gap, expected] of gaps.map((gap, i) => [gap, [2000, 4000][i]!] as const)) {
      // The first attempt follows the drop after 1 s; each refusal doubles the wait.
      assert.ok(gap >= expected - 150 && gap < expected + 1500, `waited ${gap} ms, expected about ${expected} ms`)
    }
  })

  browserTest(() => suite.browser, 'a delivered message appears in the open view', async (page) => {
    await openWorkspace(page, suite.service.url)
    await page.getByRole('option').first().waitFor()
    await channelReady()
    const subject = `Just arrived ${Date.now()}`
    await control('POST', '/deliver', { subject, notify: false })
    await row(page, subject).waitFor()
  })

  browserTest(
    () => suite.browser,
    'a hidden page raises a notification for new mail, and none for a muted sender',
    async (page, context) => {
      await recordNotifications(context)
      const session = await openWorkspace(page, suite.service.url)
      await session.call('PUT', '/me/muted-senders', { email: 'Muted.Sender@example.org', muted: true })
      await page.reload()
      await page.getByRole('option').first().waitFor()
      await channelReady()
      await page.evaluate(() => {
        ;(window as unknown as { pageHidden: boolean }).pageHidden = true
        document.dispatchEvent(new Event('visibilitychange'))
      })
      const muted = `From a muted sender ${Date.now()}`
      const wanted = `Worth a notification ${Date.now()}`
      await control('POST', '/deliver', { subject: muted, from: { name: 'Muted', email: 'muted.sender@example.org' } })
      await control('POST', '/deliver', { subject: wanted, from: { name: 'Ann Lee', email: 'ann.lee@example.org' } })
      await row(page, wanted).waitFor({ state: 'attached' })
      await row(page, muted).waitFor({ state: 'attached' })
      await page.waitForFunction(() => (window as unknown as { shownNotifications: unknown[] }).shownNotifications.length > 0)
      const shown = await shownNotifications(page)
      assert.deepEqual(shown.map((n) => [n.title, n.body]), [['Ann Lee', wanted]])
      assert.match(shown[0]!.link, /^\/mail\/[\w-]+\/[\w-]+\?user=/)
    },
    { permissions: ['notifications'] },
  )
})
