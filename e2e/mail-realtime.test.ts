// The mail store and its realtime channel in a browser against the local service: a start with the
// service down, the catch-up after a dropped connection, the reconnection backoff (also when the
// catch-up fails), the browser's own network events, new mail in the open view and in the open
// conversation, the open message deleted elsewhere, and new-mail notifications for a page the user
// is not looking at.
import assert from 'node:assert/strict'
import { beforeEach, describe } from 'node:test'
import type { BrowserContext, Page } from 'playwright-core'
import { serviceCall } from './support/accounts.ts'
import { browserTest, withServiceAndBrowser } from './support/browser.ts'
import { openWorkspace } from './support/mailbox.ts'
import { deliver, mailboxUser, openMail, type MailboxUser } from './support/readerMail.ts'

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

  /** Waits until the demo user's socket (or `user`'s) has said "ready". */
  async function channelReady(user?: MailboxUser): Promise<void> {
    const deadline = Date.now() + 15_000
    for (;;) {
      const log = await control<ChannelLog>('GET', '/ws')
      if (log.connections.some((c) => c.ready && (user === undefined || c.userId === user.userId))) return
      if (Date.now() > deadline) throw new Error('the channel never became ready')
      await control('GET', '/settled?wait=1&timeoutMs=200')
    }
  }

  /** Times of the accepted connection attempts, in milliseconds. */
  async function acceptedAttempts(): Promise<number[]> {
    const { attempts } = await control<ChannelLog>('GET', '/ws')
    return attempts.filter((a) => a.outcome === 'accepted').map((a) => (typeof a.at === 'string' ? Date.parse(a.at) : a.at))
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

  browserTest(() => suite.browser, 'a catch-up that fails keeps the reconnection wait growing until one succeeds', async (page) => {
    await openWorkspace(page, suite.service.url)
    await page.getByRole('option').first().waitFor()
    await channelReady()
    await control('GET', '/settled?wait=1')
    // The service accepts the socket and says "ready", but the list behind it fails three times.
    // (A lost connection would not do: the browser quietly sends a request again on a fresh one.)
    await control('POST', '/faults', { path: '/api/v1/mail/messages', method: 'GET', mode: 'status', status: 503, count: 3 })
    await control('DELETE', '/ws')
    await control('POST', '/ws/drop')
    const deadline = Date.now() + 30_000
    while ((await control<{ id: string }[]>('GET', '/faults')).length > 0) {
      assert.ok(Date.now() < deadline, 'the catch-up was never tried three times')
      await control('GET', '/settled?wait=1&timeoutMs=500')
    }
    // The fourth connection's catch-up succeeds and keeps it.
    await channelReady()
    let times = await acceptedAttempts()
    while (times.length < 4) {
      assert.ok(Date.now() < deadline, `only ${times.length} connections`)
      await control('GET', '/settled?wait=1&timeoutMs=500')
      times = await acceptedAttempts()
    }
    const gaps = times.slice(0, 4).map((at, i) => (i === 0 ? 0 : at - times[i - 1]!)).slice(1)
    // 2 s after the first failed catch-up, then 4 s, 8 s would follow: a "ready" whose catch-up
    // fails must not restart the wait at 1 s.
    for (const [gap, expected] of gaps.slice(0, 2).map((gap, i) => [gap, [2000, 4000][i]!] as const)) {
      assert.ok(gap >= expected - 150, `waited ${gap} ms after a failed catch-up, expected about ${expected} ms (${gaps.join(', ')})`)
    }
    await page.getByRole('status').filter({ hasText: 'No connection' }).waitFor({ state: 'detached' })
  })

  browserTest(() => suite.browser, 'the browser going offline shows the offline notice at once; coming back online clears it', async (page, context) => {
    await openWorkspace(page, suite.service.url)
    await page.getByRole('option').first().waitFor()
    await control('GET', '/settled?wait=1')
    const notice = page.getByRole('status').filter({ hasText: 'No connection' })
    assert.equal(await notice.count(), 0)
    const failed: string[] = []
    page.on('requestfailed', (request) => failed.push(request.url()))
    await context.setOffline(true)
    await notice.waitFor()
    assert.deepEqual(failed.filter((url) => new URL(url).pathname.startsWith('/api/v1/mail')), [], 'no request had to fail first')
    await context.setOffline(false)
    await notice.waitFor({ state: 'detached' })
  })

  browserTest(() => suite.browser, 'a reply joining the open conversation shows its recipients and attachments at once', async (page) => {
    const user = await mailboxUser(suite.service, 'joins-open')
    const first = await deliver(suite.service, user, { subject: 'Plans for Friday', text: 'First.', seen: true, date: '2026-03-01T10:00:00Z' })
    const second = await deliver(suite.service, user, { subject: 'Re: Plans for Friday', text: 'Second.', seen: true, threadId: first.threadId, date: '2026-03-01T11:00:00Z' })
    await openMail(page, suite.service, user, `/mail/inbox/${second.id}`)
    const cards = page.getByTestId('conversation-message')
    await cards.nth(1).waitFor()
    await channelReady(user)

    const reply = await deliver(suite.service, user, {
      subject: 'Re: Plans for Friday',
      text: 'Third.',
      threadId: first.threadId,
      from: { name: 'Bea Park', email: 'bea@example.org' },
      to: [{ name: 'Zed Quill', email: 'zed@example.org' }],
      attachments: [{ filename: 'agenda.pdf', contentType: 'application/pdf', content: 'agenda' }],
    })
    const card = page.locator(`[data-testid="conversation-message"][data-message-id="${reply.id}"]`)
    await card.getByText('Zed Quill').waitFor()
    await card.getByText('agenda.pdf').waitFor()
    assert.equal(await cards.count(), 3)
  })

  browserTest(() => suite.browser, 'the open message deleted elsewhere leaves the address too, so a reload shows no error', async (page) => {
    const user = await mailboxUser(suite.service, 'deleted-open')
    const kept = await deliver(suite.service, user, { subject: 'Staying here', text: 'K.', seen: true, date: '2026-03-01T10:00:00Z' })
    const doomed = await deliver(suite.service, user, { subject: 'About to go', text: 'D.', seen: true, date: '2026-03-01T11:00:00Z' })
    await openMail(page, suite.service, user, `/mail/inbox/${doomed.id}`)
    await page.getByTestId('reader-subject').getByText('About to go').waitFor()
    await channelReady(user)

    await serviceCall(suite.service.url, 'POST', '/mail/messages/actions', { ids: [doomed.id], action: 'delete' }, user.token)
    await page.waitForURL((url) => url.pathname === '/mail/inbox' || url.pathname === '/mail/inbox/')
    await page.getByText('Select a message to read').waitFor()
    await page.reload()
    await page.locator(`[role="option"][data-id="${kept.id}"]`).waitFor()
    await page.getByText('Select a message to read').waitFor()
    assert.equal(await page.getByText("Couldn't load this message.").count(), 0)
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
