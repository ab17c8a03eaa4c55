// The message list against the local service: paging by scroll position (also when a page is
// short or fails), older mail from the mail server, deep search, row and bulk actions with their
// rollback, the multi-selection, keyboard focus in the windowed list and what a row announces.
import assert from 'node:assert/strict'
import { beforeEach, describe } from 'node:test'
import type { Page } from 'playwright-core'
import { browserTest, withServiceAndBrowser } from './support/browser.ts'
import { openWorkspace, type DemoSession } from './support/mailbox.ts'

interface FolderRecord {
  id: string
  name: string
  role: string
  accountId: string
}

/** How many rows the list holds: every rendered row states the list's true length. */
async function listLength(page: Page): Promise<number> {
  const size = await page.getByRole('option').first().getAttribute('aria-setsize')
  return Number(size)
}

/** Waits until the list holds more than `rows` rows and answers how many it holds. */
async function lengthAbove(page: Page, rows: number): Promise<number> {
  await page.waitForFunction(
    (least) => Number(document.querySelector('[role="option"]')?.getAttribute('aria-setsize') ?? '0') > least,
    rows,
  )
  return listLength(page)
}

function scrollList(page: Page, to: 'end' | number): Promise<void> {
  return page.evaluate((target) => {
    const scroller = document.querySelector<HTMLElement>('.list-scroll')!
    scroller.scrollTop = target === 'end' ? scroller.scrollHeight : target
  }, to)
}

const isPage = (url: URL) => url.pathname === '/api/v1/mail/messages'

async function folderId(session: DemoSession, name: string, accountName = 'Work'): Promise<string> {
  const accounts = await session.call<{ id: string; displayName: string }[]>('GET', '/mail/accounts')
  const account = accounts.find((a) => a.displayName === accountName)!
  const folders = await session.call<FolderRecord[]>('GET', '/mail/folders')
  return folders.find((f) => f.accountId === account.id && f.name === name)!.id
}

function rowNamed(page: Page, name: RegExp) {
  return page.getByRole('option', { name })
}

describe('message list', () => {
  // A work inbox of a few hundred messages gives the unified inbox several pages.
  const suite = withServiceAndBrowser({ PELIMO_SEED_SIZE: '400' })
  beforeEach(() => suite.service.control('POST', '/reset'))

  // The service keeps a request waiting until the test lets it go on or refuses it.
  const holdActions = () => suite.service.control('POST', '/faults', { path: '/mail/messages/actions', method: 'POST', mode: 'hold' })
  const heldAction = () => suite.service.control('GET', '/held?min=1&timeoutMs=10000')
  const holdPage = (query: Record<string, string>) => suite.service.control('POST', '/faults', { path: '/mail/messages', method: 'GET', mode: 'hold', query })
  const applyHeld = () => suite.service.control('POST', '/held/release', { action: 'apply' })
  const failHeld = (status: number, message: string) => suite.service.control('POST', '/held/release', { action: 'fail', status, message })

  browserTest(() => suite.browser, 'scrolling to the end loads the next page once, and only nearby rows exist', async (page) => {
    const pages: string[] = []
    page.on('request', (request) => {
      const url = new URL(request.url())
      if (isPage(url) && url.searchParams.has('cursor')) pages.push(url.searchParams.get('cursor')!)
    })
    await openWorkspace(page, suite.service.url)
    assert.equal(await lengthAbove(page, 49), 50)
    const rendered = await page.getByRole('option').count()
    assert.ok(rendered <= Math.ceil(800 / 56) + 16 && rendered < 50, `${rendered} rows in the page`)

    await scrollList(page, 'end')
    assert.equal(await lengthAbove(page, 50), 100)
    await scrollList(page, 'end')
    await lengthAbove(page, 100)
    assert.equal(pages.length, 2)
    assert.notEqual(pages[0], pages[1])
  })

  browserTest(
    () => suite.browser,
    'a first page that leaves the end of the list in view continues by itself',
    async (page) => {
      await openWorkspace(page, suite.service.url)
      // 50 rows fit in this window with less than 400 px to spare below them: nobody scrolls.
      assert.ok((await lengthAbove(page, 50)) >= 100)
    },
    { viewport: { width: 1280, height: 4400 } },
  )

  browserTest(() => suite.browser, 'a page that failed is asked for again when the user scrolls', async (page) => {
    await openWorkspace(page, suite.service.url)
    await lengthAbove(page, 49)
    await suite.service.control('POST', '/faults', { path: '/mail/messages', method: 'GET', mode: 'status', status: 503 })
    const failed = page.waitForResponse((response) => isPage(new URL(response.url())) && response.status() === 503)
    await scrollList(page, 'end')
    await failed
    // The page has taken the failure in once the list stops showing its loading state; a scroll
    // before that would land while the failed page was still on its way.
    await page.locator('.sentinel.idle').waitFor({ state: 'attached' })
    assert.equal(await listLength(page), 50)

    await scrollList(page, 0)
    await scrollList(page, 'end')
    assert.equal(await lengthAbove(page, 50), 100)
  })

  browserTest(() => suite.browser, 'older mail from the mail server shows its loading state and then arrives', async (page) => {
    const session = await openWorkspace(page, suite.service.url)
    const archive = await folderId(session, 'Archive')
    await holdPage({ older: '1' })
    await page.goto(`${suite.service.url}/mail/${archive}`)
    const first = await lengthAbove(page, 0)
    await scrollList(page, 'end')
    await heldAction()
    await page.getByText('Loading older messages from the server…').waitFor()
    await applyHeld()
    assert.ok((await lengthAbove(page, first)) > first)
    await page.getByText('Loading older messages from the server…').waitFor({ state: 'detached' })
  })

  browserTest(() => suite.browser, 'a search shows the folder\'s matches, then the mail server\'s', async (page) => {
    const session = await openWorkspace(page, suite.service.url)
    const archive = await folderId(session, 'Archive')
    await page.goto(`${suite.service.url}/mail/${archive}`)
    await lengthAbove(page, 0)
    await holdPage({ deep: '1' })
    await page.getByRole('button', { name: 'Search', exact: true }).click()
    await page.getByRole('searchbox', { name: 'Search' }).pressSequentially('(2022)')
    await heldAction()
    await page.getByText('Searching on the mail server…').waitFor()
    await applyHeld()
    await rowNamed(page, /\(2022\)/).first().waitFor()
    await page.getByText('Searching on the mail server…').waitFor({ state: 'detached' })
    const names = await page.getByRole('option').evaluateAll((rows) => rows.map((row) => row.textContent ?? ''))
    assert.ok(names.every((name) => name.includes('2022')), names.join('\n'))

    // Closing the search box shows the folder without the search again.
    await page.getByRole('button', { name: 'Close' }).click()
    await page.waitForFunction(() => ![...document.querySelectorAll('[role="option"]')].some((row) => row.textContent?.includes('(2022)')))
  })

  browserTest(() => suite.browser, 'mark as read from the context menu shows at once and rolls back when the service refuses', async (page) => {
    await openWorkspace(page, suite.service.url)
    const row = rowNamed(page, /^Unread, /).first()
    const id = await row.getAttribute('data-id')
    const byId = page.locator(`[role="option"][data-id="${id}"]`)
    await holdActions()

    await row.click({ button: 'right' })
    await page.getByRole('menuitem', { name: 'Mark as read' }).click()
    await heldAction()
    assert.doesNotMatch((await byId.textContent())!, /^Unread/)

    await failHeld(409, 'Mailbox is busy')
    await page.getByText('Mailbox is busy').waitFor()
    await page.waitForFunction((rowId) => document.querySelector(`[role="option"][data-id="${rowId}"]`)?.textContent?.startsWith('Unread'), id)
  })

  browserTest(
    () => suite.browser,
    'a swipe delete removes the row at once and puts it back when the service refuses',
    async (page) => {
      await openWorkspace(page, suite.service.url)
      const row = page.getByRole('option').nth(1)
      const id = (await row.getAttribute('data-id'))!
      const box = (await row.boundingBox())!
      const y = box.y + box.height / 2
      const touch = { pointerType: 'touch', isPrimary: true, pointerId: 7, button: 0 }
      await row.dispatchEvent('pointerdown', { ...touch, clientX: box.x + box.width - 20, clientY: y })
      for (const dx of [12, 60, 130]) await row.dispatchEvent('pointermove', { ...touch, clientX: box.x + box.width - 20 - dx, clientY: y })
      await row.dispatchEvent('pointerup', { ...touch, clientX: box.x + box.width - 150, clientY: y })

      const remove = page.locator('.row-wrap', { has: page.locator(`[data-id="${id}"]`) }).getByRole('button', { name: 'Delete' })
      await remove.waitFor()
      await holdActions()
      await remove.click()
      await heldAction()
      await page.locator(`[role="option"][data-id="${id}"]`).waitFor({ state: 'detached' })

      await failHeld(500, 'Trash is full')
      await page.getByText('Trash is full').waitFor()
      await page.locator(`[role="option"][data-id="${id}"]`).waitFor()
    },
    { hasTouch: true },
  )

  browserTest(() => suite.browser, 'rows selected with Control-click are archived from the bar', async (page) => {
    const session = await openWorkspace(page, suite.service.url)
    const rows = page.getByRole('option')
    await rows.nth(2).waitFor()
    const ids: string[] = []
    for (const n of [0, 2]) {
      ids.push((await rows.nth(n).getAttribute('data-id'))!)
      await rows.nth(n).click({ modifiers: ['Control'] })
    }
    const bar = page.getByTestId('bulk-bar')
    await bar.getByText('2 selected').waitFor()
    assert.equal(await page.locator('[role="option"][aria-selected="true"]').count(), 2)
    await bar.getByRole('button', { name: 'Archive' }).click()
    await page.getByText(/^\d+ archived$/).waitFor()
    await bar.waitFor({ state: 'detached' })
    for (const id of ids) assert.equal(await page.locator(`[role="option"][data-id="${id}"]`).count(), 0)

    const archive = await folderId(session, 'Archive')
    const archived = await session.call<{ items: { id: string }[] }>('GET', `/mail/messages?folder=${archive}&limit=50`)
    for (const id of ids) assert.ok(archived.items.some((item) => item.id === id), id)
  })

  browserTest(() => suite.browser, 'a Control-click can take the open message back out of the selection', async (page) => {
    await openWorkspace(page, suite.service.url)
    const rows = page.getByRole('option')
    await rows.nth(3).waitFor()
    const ids = await Promise.all([0, 1, 2].map((n) => rows.nth(n).getAttribute('data-id')))
    const selected = () => page.locator('[role="option"].selected').evaluateAll((els) => els.map((el) => el.getAttribute('data-id')))

    await rows.nth(0).click()
    await page.waitForURL((url) => url.pathname.endsWith(`/${ids[0]}`))
    await rows.nth(1).click({ modifiers: ['Control'] })
    assert.deepEqual((await selected()).sort(), [ids[0], ids[1]].sort())
    await rows.nth(0).click({ modifiers: ['Control'] })
    assert.deepEqual(await selected(), [ids[1]])
    // The open message does not come back with the next toggle.
    await rows.nth(2).click({ modifiers: ['Control'] })
    assert.deepEqual((await selected()).sort(), [ids[1], ids[2]].sort())
  })

  browserTest(() => suite.browser, 'keyboard focus moves through real rows of the windowed list', async (page) => {
    await openWorkspace(page, suite.service.url)
    await lengthAbove(page, 0)
    await scrollList(page, 'end')
    const total = await lengthAbove(page, 50)
    const focused = () =>
      page.evaluate(() => {
        const el = document.activeElement
        return el?.getAttribute('role') === 'option' ? Number(el.getAttribute('aria-posinset')) : -1
      })
    await scrollList(page, 0)
    // The window follows the scroll event: wait for the first row to be in the page again.
    await page.locator('[role="option"][aria-posinset="1"]').focus()
    assert.equal(await focused(), 1)
    await page.keyboard.press('ArrowDown')
    assert.equal(await focused(), 2)
    // End reaches the last row loaded so far (reaching it may then load the next page).
    const loaded = await listLength(page)
    assert.ok(loaded >= total)
    await page.keyboard.press('End')
    assert.equal(await focused(), loaded)
    await page.keyboard.press('PageUp')
    const afterPageUp = await focused()
    assert.ok(afterPageUp > 1 && afterPageUp < (await listLength(page)), String(afterPageUp))
    await page.keyboard.press('Home')
    assert.equal(await focused(), 1)
    assert.ok((await page.getByRole('option').count()) <= Math.ceil(800 / 56) + 16)
  })

  browserTest(() => suite.browser, 'a row tells assistive technology its state, place and selection', async (page) => {
    await openWorkspace(page, suite.service.url)
    const row = rowNamed(page, /^Unread, /).first()
    await row.waitFor()
    const snapshot = await page.getByRole('listbox', { name: 'All Inboxes' }).ariaSnapshot()
    const line = snapshot.split('\n').find((text) => text.includes('option "Unread, '))!
    assert.match(line, /option "Unread, [^"]+, [^"]+, [^"]+"/)
    assert.equal(await row.getAttribute('aria-setsize'), String(await listLength(page)))
    assert.equal(await row.getAttribute('aria-selected'), 'false')

    // Opening it selects it (and reads it, which changes its name: keep hold of it by id).
    const id = await row.getAttribute('data-id')
    await row.click()
    await page.waitForFunction(
      (rowId) => document.querySelector(`[role="option"][data-id="${rowId}"]`)?.getAttribute('aria-selected') === 'true',
      id,
    )
  })

  browserTest(() => suite.browser, 'deleting for good from Trash asks first, from the menu and from the bar', async (page) => {
    const session = await openWorkspace(page, suite.service.url)
    const trash = await folderId(session, 'Trash')
    await page.goto(`${suite.service.url}/mail/${trash}`)
    const total = await lengthAbove(page, 0)
    const first = page.getByRole('option').first()
    const id = await first.getAttribute('data-id')

    const declined = page.waitForEvent('dialog').then(async (dialog) => {
      assert.equal(dialog.message(), 'Permanently delete this message?')
      await dialog.dismiss()
    })
    await first.click({ button: 'right' })
    await page.getByRole('menuitem', { name: 'Delete permanently' }).click()
    await declined
    assert.equal(await listLength(page), total)

    page.once('dialog', (dialog) => void dialog.accept())
    await page.locator(`[role="option"][data-id="${id}"]`).click({ button: 'right' })
    await page.getByRole('menuitem', { name: 'Delete permanently' }).click()
    await page.locator(`[role="option"][data-id="${id}"]`).waitFor({ state: 'detached' })

    const second = page.getByRole('option').first()
    await second.click({ modifiers: ['Control'] })
    const asked = page.waitForEvent('dialog').then((dialog) => dialog.dismiss())
    await page.getByTestId('bulk-bar').getByRole('button', { name: 'Delete' }).click()
    await asked
    assert.equal(await listLength(page), total - 1)
    const left = await session.call<{ items: unknown[] }>('GET', `/mail/messages?folder=${trash}&limit=50`)
    assert.equal(left.items.length, total - 1)
  })
})
