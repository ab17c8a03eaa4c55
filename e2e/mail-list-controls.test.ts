// The list's controls where they meet one another: the bulk bar's Move against a selection from two
// mailboxes, the row menu only for a row under the pointer, the arrow keys after a click, and the
// page's keys while the sidebar drawer is in front.
import assert from 'node:assert/strict'
import { afterEach, describe } from 'node:test'
import type { Page } from 'playwright-core'
import { serviceCall } from './support/accounts.ts'
import { browserTest, withServiceAndBrowser } from './support/browser.ts'
import { deliver, mailboxUser, openMail, type MailboxUser } from './support/readerMail.ts'

interface UserState {
  folders: { id: string; accountId: string; role: string }[]
  messages: { id: string; folderId: string; seen: boolean; flagged: boolean }[]
}

const row = (page: Page, id: string) => page.locator(`[role="option"][data-id="${id}"]`)
const path = (page: Page) => new URL(page.url()).pathname
const rowMenu = (page: Page) => page.getByTestId('row-menu')
const shown = (page: Page, subject: string) => page.getByTestId('reader-subject').filter({ hasText: new RegExp(`^${subject}$`) }).waitFor()

/** Lets whatever the last input set going reach the screen: two frames. */
function painted(page: Page): Promise<void> {
  return page.evaluate(() => new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))))
}

/** Records every action the page asks the service for. */
function actionsSent(page: Page): string[] {
  const sent: string[] = []
  page.on('request', (request) => {
    if (/\/api\/v1\/mail\/messages\/(actions|read-all)/.test(request.url())) sent.push(request.postData() ?? '')
  })
  return sent
}

const focusedRow = (page: Page) => page.evaluate(() => document.activeElement?.closest('[role="option"]')?.getAttribute('data-id') ?? null)

describe('the list controls', () => {
  const suite = withServiceAndBrowser({ PELIMO_SYNC_DELAY_MS: '0' })
  afterEach(() => suite.service.control('DELETE', '/faults'))

  async function settledState(user: MailboxUser): Promise<UserState> {
    await suite.service.control('GET', '/settled?wait=1&timeoutMs=10000')
    return suite.service.control<UserState>('GET', `/state?userId=${user.userId}`)
  }

  /** A user with two mailboxes and a message from a different sender in each of three rows. */
  async function twoMailboxes(tag: string) {
    const user = await mailboxUser(suite.service, tag, 1)
    const accounts = (await serviceCall(suite.service.url, 'GET', '/mail/accounts', undefined, user.token)) as unknown as { id: string }[]
    const other = accounts.find((account) => account.id !== user.accountId)
    assert.ok(other, 'a second mailbox')
    const home = await deliver(suite.service, user, { subject: 'Home one', text: 'One.', date: '2026-05-01T12:00:00Z' })
    const away = await deliver(suite.service, { ...user, accountId: other.id }, { subject: 'Away one', text: 'Two.', date: '2026-05-01T11:00:00Z' })
    const awayToo = await deliver(suite.service, { ...user, accountId: other.id }, { subject: 'Away two', text: 'Three.', date: '2026-05-01T10:00:00Z' })
    return { user, other: other.id, home, away, awayToo }
  }

  const moveCases = [
    { selection: 'rows of two mailboxes', pick: ['home', 'away'] as const, opens: false },
    { selection: 'rows of the second mailbox alone', pick: ['away', 'awayToo'] as const, opens: true },
  ]
  for (const { selection, pick, opens } of moveCases) {
    browserTest(() => suite.browser, `the bulk bar's Move with ${selection} ${opens ? 'moves them within their mailbox' : 'opens no dialog and keeps the selection'}`, async (page) => {
      const box = await twoMailboxes('bulk-move')
      const sent = actionsSent(page)
      await openMail(page, suite.service, box.user, '/mail')
      for (const name of pick) await row(page, box[name].id).click({ modifiers: ['Control'] })
      const bar = page.getByTestId('bulk-bar')
      await bar.getByText('2 selected').waitFor()
      await bar.getByRole('button', { name: 'Move to…' }).click()
      const dialog = page.getByTestId('move-dialog')
      if (!opens) {
        await painted(page)
        assert.equal(await dialog.count(), 0, 'no move dialog for a mixed selection')
        await bar.getByText('2 selected').waitFor()
        assert.deepEqual(sent, [])
        return
      }
      await dialog.getByTestId('move-entry').filter({ hasText: 'Archive' }).click()
      await page.getByText('2 moved').waitFor()
      const state = await settledState(box.user)
      const archive = state.folders.find((folder) => folder.accountId === box.other && folder.role === 'archive')
      assert.ok(archive, 'the second mailbox has an archive')
      for (const name of pick) assert.equal(state.messages.find((m) => m.id === box[name].id)?.folderId, archive.id)
    })
  }

  browserTest(() => suite.browser, 'the row menu opens only for a row, by right-click or from the keyboard: between or below the rows and on an empty view there is none', async (page) => {
    const user = await mailboxUser(suite.service, 'row-menu')
    const ann = await deliver(suite.service, user, { subject: 'From Ann', text: 'A.', from: { name: 'Ann', email: 'ann@example.org' }, date: '2026-05-01T12:00:00Z' })
    const bob = await deliver(suite.service, user, { subject: 'From Bob', text: 'B.', from: { name: 'Bob', email: 'bob@example.org' }, date: '2026-05-01T11:00:00Z' })
    const sent = actionsSent(page)
    await page.setViewportSize({ width: 1400, height: 900 })
    await openMail(page, suite.service, user, '/mail')
    await row(page, bob.id).waitFor()

    await row(page, ann.id).click({ button: 'right' })
    await rowMenu(page).getByText('ann@example.org').waitFor()
    await page.keyboard.press('Escape')
    await rowMenu(page).waitFor({ state: 'detached' })

    const annBox = (await row(page, ann.id).boundingBox())!
    const bobBox = (await row(page, bob.id).boundingBox())!
    const scroller = (await page.locator('.list-scroll').boundingBox())!
    const spots = [
      { where: 'between the two rows', x: annBox.x + annBox.width / 2, y: (annBox.y + annBox.height + bobBox.y) / 2 },
      { where: 'below the last row', x: bobBox.x + bobBox.width / 2, y: Math.min(bobBox.y + bobBox.height + 200, scroller.y + scroller.height - 10) },
    ]
    for (const spot of spots) {
      const under = await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest('[role="option"]') ?? null, spot)
      assert.equal(under, null, `no row lies ${spot.where}`)
      await page.mouse.click(spot.x, spot.y, { button: 'right' })
      await painted(page)
      assert.equal(await rowMenu(page).count(), 0, `no menu ${spot.where}`)
    }

    // Another view, empty: its empty state has no menu either, least of all one for Ann's row.
    await page.getByTestId('folder-sidebar').getByRole('button', { name: 'Flagged' }).click()
    const empty = page.getByText('No messages')
    await empty.waitFor()
    await empty.click({ button: 'right' })
    await painted(page)
    assert.equal(await rowMenu(page).count(), 0, 'no menu on the empty state')
    assert.deepEqual(sent, [])

    // The menu still comes for a row, and for that row.
    await page.getByTestId('folder-sidebar').getByRole('button', { name: 'All Inboxes' }).click()
    await row(page, bob.id).click({ button: 'right' })
    await rowMenu(page).getByText('bob@example.org').waitFor()
    assert.equal(await rowMenu(page).getByText('ann@example.org').count(), 0)
    // From the keyboard, the focused row's own menu.
    await page.keyboard.press('Escape')
    await rowMenu(page).waitFor({ state: 'detached' })
    await row(page, ann.id).focus()
    await page.keyboard.press('Shift+F10')
    await rowMenu(page).getByText('ann@example.org').waitFor()
  })

  browserTest(() => suite.browser, 'after a click on a row, the arrow keys open the next and previous messages and the focus goes along, as with j and k', async (page) => {
    const user = await mailboxUser(suite.service, 'arrows')
    const mail = (subject: string, hour: number) => deliver(suite.service, user, { subject, text: subject, seen: true, date: `2026-05-01T${hour}:00:00Z` })
    const first = await mail('First', 14)
    const second = await mail('Second', 13)
    const third = await mail('Third', 12)
    await page.setViewportSize({ width: 1400, height: 900 })
    await openMail(page, suite.service, user, '/mail')
    await row(page, second.id).click()
    await shown(page, 'Second')
    assert.equal(await focusedRow(page), second.id)

    const steps = [
      { key: 'ArrowDown', opens: third, subject: 'Third' },
      { key: 'ArrowUp', opens: second, subject: 'Second' },
      { key: 'ArrowUp', opens: first, subject: 'First' },
      { key: 'j', opens: second, subject: 'Second' },
      { key: 'ArrowDown', opens: third, subject: 'Third' },
      { key: 'k', opens: second, subject: 'Second' },
    ]
    for (const step of steps) {
      await page.keyboard.press(step.key)
      await page.waitForURL((url) => url.pathname === `/mail/inbox/${step.opens.id}`)
      await shown(page, step.subject)
      await page.waitForFunction((id) => document.activeElement?.closest('[role="option"]')?.getAttribute('data-id') === id, step.opens.id)
    }
  })

  browserTest(
    () => suite.browser,
    "the page's keys do nothing while the sidebar drawer is open, also on a folder row",
    async (page) => {
      const user = await mailboxUser(suite.service, 'drawer-keys')
      const open = await deliver(suite.service, user, { subject: 'Keep me', text: 'Stay.', seen: true, date: '2026-05-01T12:00:00Z' })
      await deliver(suite.service, user, { subject: 'Below', text: 'Below.', seen: true, date: '2026-05-01T11:00:00Z' })
      const before = (await settledState(user)).messages.find((m) => m.id === open.id)
      assert.ok(before)
      const sent = actionsSent(page)
      await openMail(page, suite.service, user, `/mail/inbox/${open.id}`)
      await shown(page, 'Keep me')

      await page.getByRole('button', { name: 'Mailboxes', exact: true }).click()
      const drawer = page.getByTestId('sidebar-drawer')
      const allInboxes = drawer.getByRole('button', { name: 'All Inboxes' })
      await allInboxes.focus()
      for (const key of ['Backspace', 'Delete', '#', 'e', 's', 'u', 'j', 'k', 'm', 'Control+a', 'Control+d']) await page.keyboard.press(key)
      await painted(page)
      // Still in front and still the same message behind it.
      await drawer.waitFor()
      assert.equal(await page.getByTestId('move-dialog').count(), 0)
      await page.keyboard.press('Escape')
      await drawer.waitFor({ state: 'detached' })
      assert.equal(path(page), `/mail/inbox/${open.id}`)
      assert.equal(await page.getByTestId('bulk-bar').count(), 0)
      assert.deepEqual(sent, [])
      const after = (await settledState(user)).messages.find((m) => m.id === open.id)
      assert.deepEqual(after, before)
    },
    { viewport: { width: 1000, height: 800 } },
  )
})
