// How the list and its neighbours look and where the window can be held: the list toolbar's sizes
// on a desktop and on a phone, the title areas that move the window in the desktop shell, a
// multi-selected row against an open and a hovered one, and one flag colour in list and reader.
import assert from 'node:assert/strict'
import { describe } from 'node:test'
import type { Locator, Page } from 'playwright-core'
import { browserTest, withServiceAndBrowser } from './support/browser.ts'
import { deliver, mailboxUser, openMail } from './support/readerMail.ts'

const row = (page: Page, id: string) => page.locator(`[role="option"][data-id="${id}"]`)
const shown = (page: Page, subject: string) => page.getByTestId('reader-subject').filter({ hasText: new RegExp(`^${subject}$`) }).waitFor()

/** The list's toolbar: the row that holds its search button. */
const listToolbar = (page: Page) => page.getByTestId('message-list').getByRole('button', { name: 'Search', exact: true }).locator('xpath=..')

async function box(locator: Locator) {
  const found = await locator.boundingBox()
  assert.ok(found, 'the element is on screen')
  return found
}

/** Whether the point lies in a window drag region, by the mark the desktop shell looks for. */
function inDragRegion(page: Page, x: number, y: number): Promise<boolean> {
  return page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest('.drag-region') != null, { x, y })
}

const style = (locator: Locator, property: 'backgroundColor' | 'color') =>
  locator.evaluate((element, name) => getComputedStyle(element)[name], property)

describe('the look of the list', () => {
  const suite = withServiceAndBrowser({ PELIMO_SYNC_DELAY_MS: '0' })

  const sizes = [
    { screen: 'a desktop', viewport: { width: 1400, height: 900 }, toolbar: 52, control: 32, icon: 16 },
    { screen: 'a phone', viewport: { width: 600, height: 800 }, toolbar: 56, control: 44, icon: 20 },
  ]
  for (const size of sizes) {
    browserTest(
      () => suite.browser,
      `on ${size.screen} the list toolbar is ${size.toolbar} px high with ${size.control} px controls and ${size.icon} px icons`,
      async (page) => {
        const user = await mailboxUser(suite.service, 'toolbar')
        await openMail(page, suite.service, user, '/mail')
        const toolbar = listToolbar(page)
        assert.equal((await box(toolbar)).height, size.toolbar)
        const controls = toolbar.locator(':scope > button:visible')
        assert.ok((await controls.count()) >= 2, 'the toolbar has its buttons')
        for (const control of await controls.all()) {
          const { width, height } = await box(control)
          assert.deepEqual({ width, height }, { width: size.control, height: size.control }, await control.getAttribute('aria-label') ?? '')
          const icon = await box(control.locator('svg'))
          assert.deepEqual({ width: icon.width, height: icon.height }, { width: size.icon, height: size.icon })
        }
      },
      { viewport: size.viewport },
    )
  }

  browserTest(() => suite.browser, 'the sidebar header, the list toolbar and the settings header are drag regions; their buttons are not blank space', async (page) => {
    const user = await mailboxUser(suite.service, 'drag-regions')
    await page.setViewportSize({ width: 1400, height: 900 })
    await openMail(page, suite.service, user, '/mail')

    const compose = await box(page.getByTestId('folder-sidebar').getByRole('button', { name: 'New message' }))
    const title = await box(page.getByTestId('list-title'))
    const spots = [
      { where: 'the sidebar header left of its compose button', x: compose.x - 16, y: compose.y + compose.height / 2 },
      { where: 'the list toolbar right of its title', x: title.x + title.width + 2, y: title.y + title.height / 2 },
    ]
    for (const spot of spots) {
      const under = await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest('button, a, input') ?? null, spot)
      assert.equal(under, null, `${spot.where} is blank`)
      assert.equal(await inDragRegion(page, spot.x, spot.y), true, spot.where)
    }

    await page.evaluate(() => (window as unknown as { __pelimoOpenLink: (link: string) => void }).__pelimoOpenLink('/settings/general'))
    const heading = await box(page.getByTestId('settings-dialog').getByRole('heading', { name: 'Settings' }))
    assert.equal(await inDragRegion(page, heading.x + 2, heading.y + heading.height / 2), true, 'the settings header')
  })

  browserTest(() => suite.browser, "a multi-selected row has the open row's background with the plain text colour, unlike a hovered row", async (page) => {
    const user = await mailboxUser(suite.service, 'selected-look')
    const mail = (subject: string, hour: number) => deliver(suite.service, user, { subject, text: subject, seen: true, date: `2026-05-01T${hour}:00:00Z` })
    const open = await mail('Open', 14)
    const picked = await mail('Picked', 13)
    const plain = await mail('Plain', 12)
    await page.setViewportSize({ width: 1400, height: 900 })
    await openMail(page, suite.service, user, `/mail/inbox/${open.id}`)
    await shown(page, 'Open')
    await row(page, picked.id).click({ modifiers: ['Control'] })
    await page.getByTestId('bulk-bar').getByText('2 selected').waitFor()
    await row(page, plain.id).hover()
    await page.waitForFunction((id) => document.querySelector(`[role="option"][data-id="${id}"]`)?.matches(':hover'), plain.id)

    const [openBg, openInk, pickedBg, pickedInk, hoverBg, plainInk] = await Promise.all([
      style(row(page, open.id), 'backgroundColor'),
      style(row(page, open.id), 'color'),
      style(row(page, picked.id), 'backgroundColor'),
      style(row(page, picked.id), 'color'),
      style(row(page, plain.id), 'backgroundColor'),
      style(row(page, plain.id), 'color'),
    ])
    assert.equal(pickedBg, openBg, 'the selected background')
    assert.notEqual(pickedBg, hoverBg, 'unlike the hovered row')
    assert.equal(pickedInk, plainInk, 'with the plain text colour')
    assert.notEqual(openInk, plainInk, 'the open row has its own text colour')
  })

  browserTest(() => suite.browser, 'a flagged message shows its flag in one colour in the list, the reader toolbar and the conversation', async (page) => {
    const user = await mailboxUser(suite.service, 'flag-colour')
    const first = await deliver(suite.service, user, { subject: 'Flagged', text: 'One.', seen: true, flagged: true, date: '2026-05-01T10:00:00Z' })
    await deliver(suite.service, user, { subject: 'Re: Flagged', text: 'Two.', seen: true, flagged: true, threadId: first.threadId, date: '2026-05-01T11:00:00Z' })
    await page.setViewportSize({ width: 1400, height: 900 })
    await openMail(page, suite.service, user, `/mail/inbox/${first.id}`)
    await page.getByText('2 messages in conversation').waitFor()

    const listFlag = page.getByTestId('message-list').locator('[role="option"] svg.lucide-flag').first()
    const readerFlag = page.getByTestId('reader-flag').locator('svg')
    const cardFlag = page.getByTestId('conversation-message').locator('svg.lucide-flag').first()
    const colours = await Promise.all([listFlag, readerFlag, cardFlag].map((flag) => style(flag, 'color')))
    assert.equal(new Set(colours).size, 1, `one colour: ${colours.join(', ')}`)
  })
})
