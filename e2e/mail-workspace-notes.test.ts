// The mail workspace where a word-for-word build goes wrong: replies that arrive in the background,
// coming back to the page, deleting for good, moving and removing from the reader, a failed first
// load and "mark all as read" in views that show less than a folder.
import assert from 'node:assert/strict'
import { afterEach, describe } from 'node:test'
import type { BrowserContext, Page } from 'playwright-core'
import { browserTest, withServiceAndBrowser } from './support/browser.ts'
import { deliver, mailboxUser, openMail, type MailboxUser } from './support/readerMail.ts'

interface StateMessage {
  id: string
  folderId: string
  seen: boolean
}

interface StateFolder {
  id: string
  accountId: string
  role: string
}

interface UserState {
  folders: StateFolder[]
  messages: StateMessage[]
}

const row = (page: Page, id: string) => page.locator(`[role="option"][data-id="${id}"]`)
const path = (page: Page) => new URL(page.url()).pathname

describe('mail workspace', () => {
  const suite = withServiceAndBrowser({ PELIMO_SYNC_DELAY_MS: '0' })
  afterEach(async () => {
    await suite.service.control('DELETE', '/ws')
    await suite.service.control('DELETE', '/faults')
  })

  /** The user's state at the service once every request the page sent has been carried out. */
  async function settledState(user: MailboxUser): Promise<UserState> {
    await suite.service.control('GET', '/settled?wait=1&timeoutMs=10000')
    return suite.service.control<UserState>('GET', `/state?userId=${user.userId}`)
  }

  async function message(user: MailboxUser, id: string): Promise<StateMessage | undefined> {
    return (await settledState(user)).messages.find((m) => m.id === id)
  }

  async function roleFolder(user: MailboxUser, role: string): Promise<string> {
    const folder = (await settledState(user)).folders.find((f) => f.accountId === user.accountId && f.role === role)
    assert.ok(folder, `a ${role} folder`)
    return folder.id
  }

  /** Waits until the user's signed-in socket has said "ready", so that delivered mail is announced. */
  async function channelReady(user: MailboxUser, ready = true): Promise<void> {
    const deadline = Date.now() + 10_000
    for (;;) {
      const { connections } = await suite.service.control<{ connections: { userId: string; ready: boolean }[] }>('GET', '/ws')
      const mine = connections.filter((c) => c.userId === user.userId)
      if (ready ? mine.some((c) => c.ready) : mine.every((c) => !c.ready)) return
      if (Date.now() > deadline) throw new Error(`the channel never became ${ready ? 'ready' : 'silent'}`)
      await new Promise((resolve) => setTimeout(resolve, 50))
    }
  }

  /** Puts another tab in front: the workspace's page is then not focused. */
  async function sendToBackground(page: Page, context: BrowserContext): Promise<Page> {
    const cdp = await context.newCDPSession(page)
    await cdp.send('Emulation.setFocusEmulationEnabled', { enabled: false })
    const other = await context.newPage()
    await other.bringToFront()
    assert.equal(await page.evaluate(() => document.hasFocus()), false)
    return other
  }

  browserTest(() => suite.browser, 'a reply arriving while the window is in the background joins the conversation without refolding it, and stays unread until seen', async (page, context) => {
    const user = await mailboxUser(suite.service, 'background-reply')
    const first = await deliver(suite.service, user, { subject: 'Plans', text: 'First.', seen: true, date: '2026-03-01T10:00:00Z' })
    const second = await deliver(suite.service, user, { subject: 'Re: Plans', text: 'Second.', seen: true, threadId: first.threadId, date: '2026-03-01T11:00:00Z' })
    await openMail(page, suite.service, user, `/mail/inbox/${second.id}`)
    await page.getByText('2 messages in conversation').waitFor()
    await channelReady(user)
    // The user opens the first message and folds the second; a newcomer changes neither.
    const cardOf = (id: string) => page.locator(`[data-testid="conversation-message"][data-message-id="${id}"]`)
    await cardOf(first.id).getByRole('button').first().click()
    await cardOf(first.id).and(page.locator('[data-expanded="true"]')).waitFor()
    await cardOf(second.id).getByRole('button', { name: 'Collapse all' }).click()
    await cardOf(second.id).and(page.locator('[data-expanded="false"]')).waitFor()
    const reads: string[] = []
    page.on('request', (request) => {
      if (request.url().includes('/mail/messages/actions')) reads.push(request.postData() ?? '')
    })

    await sendToBackground(page, context)
    const reply = await deliver(suite.service, user, { subject: 'Re: Plans', text: 'Third, unseen.', threadId: first.threadId, date: '2026-03-01T12:00:00Z' })
    const card = cardOf(reply.id)
    await card.waitFor()
    // The newcomer opens (it is unread and the newest) but nobody has seen it yet.
    assert.deepEqual(
      await Promise.all([first.id, second.id, reply.id].map((id) => cardOf(id).getAttribute('data-expanded'))),
      ['true', 'false', 'true'],
    )
    await page.frameLocator(`[data-message-id="${reply.id}"] iframe`).getByText('Third, unseen.').waitFor()
    assert.deepEqual(reads, [])
    assert.equal((await message(user, reply.id))?.seen, false)

    const marked = page.waitForRequest((request) => request.url().includes('/mail/messages/actions'))
    await page.bringToFront()
    const read = await marked
    assert.match(read.postData() ?? '', new RegExp(`"${reply.id}".*"read"|"read".*"${reply.id}"`))
    // Sent is not yet applied: the service is asked only once it has answered.
    await read.response()
    assert.equal((await message(user, reply.id))?.seen, true)
  })

  browserTest(() => suite.browser, 'coming back to the mail page from another screen shows mail that arrived meanwhile', async (page) => {
    const user = await mailboxUser(suite.service, 'come-back')
    const old = await deliver(suite.service, user, { subject: 'Already here', text: 'Old.' })
    await openMail(page, suite.service, user, '/mail')
    await row(page, old.id).waitFor()
    await channelReady(user)
    // The channel goes quiet: its next sockets get no "ready" and no events.
    await suite.service.control('POST', '/ws/ready', { hold: true })
    await suite.service.control('POST', '/ws/drop')
    await channelReady(user, false)
    const fresh = await deliver(suite.service, user, { subject: 'Arrived while away', text: 'New.' })

    await page.getByTestId('mail-page').evaluate((element) => element.setAttribute('data-left', ''))
    await page.evaluate(() => (window as unknown as { __pelimoOpenLink: (link: string) => void }).__pelimoOpenLink('/settings/general'))
    await page.getByTestId('settings-general').waitFor()
    await page.locator('[data-testid="mail-page"]:not([data-left])').waitFor()
    await row(page, fresh.id).waitFor()
    await row(page, old.id).waitFor()
  })

  const deletePaths: { name: string; run: (page: Page) => Promise<void> }[] = [
    { name: "the reader's delete button", run: (page) => page.getByTestId('reader-delete').click() },
    { name: 'the Backspace key', run: (page) => page.keyboard.press('Backspace') },
    {
      name: "the reader's Delete permanently",
      run: async (page) => {
        await page.getByTestId('reader-more').click()
        await page.getByTestId('reader-delete-forever').click()
      },
    },
  ]
  for (const via of deletePaths) {
    browserTest(() => suite.browser, `in Trash, ${via.name} asks first: cancel keeps the message, confirm deletes it for good`, async (page) => {
      const user = await mailboxUser(suite.service, 'trash-confirm')
      const trash = await roleFolder(user, 'trash')
      const doomed = await deliver(suite.service, user, { role: 'trash', subject: 'Old receipt', text: 'Throw me away.' })
      await openMail(page, suite.service, user, `/mail/${trash}/${doomed.id}`)
      await page.getByTestId('reader-subject').getByText('Old receipt').waitFor()

      const declined = page.waitForEvent('dialog').then(async (dialog) => {
        assert.equal(dialog.message(), 'Permanently delete this message?')
        await dialog.dismiss()
      })
      await via.run(page)
      await declined
      assert.equal((await message(user, doomed.id))?.folderId, trash)
      await row(page, doomed.id).waitFor()

      page.once('dialog', (dialog) => void dialog.accept())
      await via.run(page)
      await row(page, doomed.id).waitFor({ state: 'detached' })
      assert.equal(await message(user, doomed.id), undefined)
    })
  }

  browserTest(() => suite.browser, '"Move to…" in the reader moves the whole conversation', async (page) => {
    const user = await mailboxUser(suite.service, 'move-conversation')
    const first = await deliver(suite.service, user, { subject: 'Invoice', text: 'One.', date: '2026-03-02T10:00:00Z' })
    const second = await deliver(suite.service, user, { subject: 'Re: Invoice', text: 'Two.', threadId: first.threadId, date: '2026-03-02T11:00:00Z' })
    const third = await deliver(suite.service, user, { subject: 'Re: Invoice', text: 'Three.', threadId: first.threadId, date: '2026-03-02T12:00:00Z' })
    const archive = await roleFolder(user, 'archive')
    await openMail(page, suite.service, user, `/mail/inbox/${third.id}`)
    await page.getByText('3 messages in conversation').waitFor()

    await page.getByTestId('reader-more').click()
    await page.getByTestId('reader-move').click()
    await page.getByLabel('Find a folder').fill('Archive')
    await page.keyboard.press('Enter')
    await page.getByText('3 moved').waitFor()
    const state = await settledState(user)
    for (const id of [first.id, second.id, third.id]) assert.equal(state.messages.find((m) => m.id === id)?.folderId, archive, id)
    await row(page, third.id).waitFor({ state: 'detached' })
  })

  browserTest(() => suite.browser, 'removing the open message names its successor in the address, and Back skips the removed ones', async (page) => {
    const user = await mailboxUser(suite.service, 'route-replace')
    const oldest = await deliver(suite.service, user, { subject: 'Third in line', text: 'C.', date: '2026-03-03T10:00:00Z' })
    const middle = await deliver(suite.service, user, { subject: 'Second in line', text: 'B.', date: '2026-03-03T11:00:00Z' })
    const newest = await deliver(suite.service, user, { subject: 'First in line', text: 'A.', date: '2026-03-03T12:00:00Z' })
    await openMail(page, suite.service, user, '/mail')
    const listPath = path(page)
    await row(page, newest.id).click()
    await page.waitForURL((url) => url.pathname.endsWith(`/${newest.id}`))

    await page.getByTestId('reader-archive').click()
    await page.waitForURL((url) => url.pathname.endsWith(`/${middle.id}`))
    await page.getByTestId('reader-subject').getByText('Second in line').waitFor()
    await page.keyboard.press('#')
    await page.waitForURL((url) => url.pathname.endsWith(`/${oldest.id}`))
    await page.getByTestId('reader-subject').getByText('Third in line').waitFor()

    await page.goBack()
    await page.waitForURL((url) => url.pathname === listPath)
    await page.getByText('Select a message to read').waitFor()
  })

  // What failed first: the mailboxes (the page says so) or, with the mailboxes known, the list.
  const firstLoads = [
    { name: 'mailboxes', path: '/mail/accounts', shown: (page: Page) => page.getByTestId('mail-load-error').getByText("Couldn't load your mailboxes.") },
    { name: 'list', path: '/mail/messages', shown: (page: Page) => page.locator('.pane-list').getByText('Service unavailable') },
  ]
  const reloadTriggers: { name: string; run: (page: Page, context: BrowserContext) => Promise<unknown> }[] = [
    { name: 'Retry', run: (page) => page.getByRole('button', { name: 'Retry' }).click() },
    {
      name: 'the network coming back',
      run: async (_page, context) => {
        await context.setOffline(true)
        await context.setOffline(false)
      },
    },
    { name: 'the channel becoming ready', run: () => suite.service.control('POST', '/ws/ready', { hold: false }) },
  ]
  for (const failed of firstLoads) {
    for (const trigger of reloadTriggers) {
      browserTest(() => suite.browser, `a failed first load of the ${failed.name} with nothing cached says so, and ${trigger.name} loads the mail`, async (page, context) => {
        const user = await mailboxUser(suite.service, 'first-load')
        const waiting = await deliver(suite.service, user, { subject: 'Waiting for you', text: 'Hello.' })
        // Only the page's own load runs until the trigger: the channel says nothing yet.
        await suite.service.control('POST', '/ws/ready', { hold: true })
        await suite.service.control('POST', '/faults', {
          path: failed.path,
          method: 'GET',
          mode: 'status',
          status: 503,
          code: 'unavailable',
          message: 'Service unavailable',
          userId: user.userId,
        })
        await openMail(page, suite.service, user, '/mail')
        await failed.shown(page).waitFor()
        assert.equal(await row(page, waiting.id).count(), 0)

        await trigger.run(page, context)
        await row(page, waiting.id).waitFor()
        await failed.shown(page).waitFor({ state: 'detached' })
        assert.equal(await page.getByRole('button', { name: 'Retry' }).count(), 0)
      })
    }
  }

  browserTest(() => suite.browser, '"Mark all as read" in the Flagged view marks and counts the unread flagged messages only', async (page) => {
    const user = await mailboxUser(suite.service, 'flagged-read')
    const flagged = await deliver(suite.service, user, { subject: 'Flagged and unread', text: 'F.', flagged: true })
    const flaggedRead = await deliver(suite.service, user, { subject: 'Flagged and read', text: 'R.', flagged: true, seen: true })
    const plain = await deliver(suite.service, user, { subject: 'Plain and unread', text: 'P.' })
    await openMail(page, suite.service, user, '/mail/flagged')
    await row(page, flagged.id).waitFor()
    await row(page, flaggedRead.id).waitFor()
    assert.equal(await row(page, plain.id).count(), 0)

    await page.keyboard.press('Control+d')
    assert.equal(await page.getByText(/marked as read/).textContent(), '1 marked as read')
    assert.equal((await message(user, flagged.id))?.seen, true)
    assert.equal((await message(user, plain.id))?.seen, false)
  })

  browserTest(() => suite.browser, '"Mark all as read" with the unread filter on marks the whole folder, not only the loaded page', async (page) => {
    const user = await mailboxUser(suite.service, 'unread-filter-read')
    await deliver(suite.service, user, { subject: 'Unread pile', text: 'U.', count: 120 })
    const inbox = await roleFolder(user, 'inbox')
    const unreadInInbox = async () => (await settledState(user)).messages.filter((m) => m.folderId === inbox && !m.seen).length
    const before = await unreadInInbox()
    assert.ok(before >= 120, `${before} unread`)
    await openMail(page, suite.service, user, `/mail/${inbox}`)
    await page.getByRole('option').first().waitFor()
    await page.getByRole('button', { name: 'Unread', exact: true }).click()
    await page.getByRole('button', { name: 'Unread', pressed: true }).waitFor()
    await suite.service.control('GET', '/settled?wait=1')

    await page.keyboard.press('Control+d')
    await page.getByText(`${before} marked as read`).waitFor()
    assert.equal(await unreadInInbox(), 0)
  })

  browserTest(() => suite.browser, '"Mark all as read" during a search marks the matches only', async (page) => {
    const user = await mailboxUser(suite.service, 'search-read')
    const match = await deliver(suite.service, user, { subject: 'Quarterly figures', text: 'Q.' })
    const other = await deliver(suite.service, user, { subject: 'Lunch on Friday', text: 'L.' })
    const inbox = await roleFolder(user, 'inbox')
    await openMail(page, suite.service, user, `/mail/${inbox}`)
    await row(page, other.id).waitFor()

    await page.keyboard.press('Control+k')
    await page.getByRole('searchbox', { name: 'Search' }).fill('Quarterly')
    await row(page, other.id).waitFor({ state: 'detached' })
    await row(page, match.id).waitFor()
    await page.getByRole('button', { name: 'Read all' }).click()
    assert.equal(await page.getByText(/marked as read/).textContent(), '1 marked as read')
    assert.equal((await message(user, match.id))?.seen, true)
    assert.equal((await message(user, other.id))?.seen, false)
  })
})
