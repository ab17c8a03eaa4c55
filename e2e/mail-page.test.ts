// The mail page as a keyboard user and a window of any width meet it: every shortcut does its
// action from the state it needs, and each window width gets its own arrangement of the panes.
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { describe } from 'node:test'
import type { Page } from 'playwright-core'
import { artifactsDir, browserTest, withServiceAndBrowser } from './support/browser.ts'
import { deliver, mailboxUser, openMail, type MailboxUser } from './support/readerMail.ts'
import type { RunningService } from './support/service.ts'

const SENDER = { name: 'Sam Sender', email: 'sam@example.org' }
const COPIED = { name: 'Bob Copied', email: 'bob@example.org' }

interface StoredMessage {
  id: string
  folderId: string
  seen: boolean
  flagged: boolean
}

interface Mailbox {
  user: MailboxUser
  /**
   * Newest first, as the list shows them: the service's welcome message (unread), then Gamma
   * (unread), Beta (read, also to Bob), Alpha (unread).
   */
  welcome: string
  gamma: string
  beta: string
  alpha: string
  /** A message in the Trash, and that folder's id. */
  trashed: string
  trash: string
  /** The service's record of a message and the role of its folder. */
  stored: (id: string) => Promise<(StoredMessage & { role: string }) | undefined>
}

async function mailbox(service: RunningService, flagBeta: boolean): Promise<Mailbox> {
  const user = await mailboxUser(service, 'shortcuts')
  const mail = (subject: string, hour: number, extra: Parameters<typeof deliver>[2] = {}) =>
    deliver(service, user, { subject, text: `${subject} text`, from: SENDER, date: `2026-04-01T${String(hour).padStart(2, "0")}:00:00Z`, ...extra })
  const alpha = await mail('Alpha', 10)
  const beta = await mail('Beta', 11, { seen: true, flagged: flagBeta, to: [{ name: 'Me', email: user.email }, COPIED] })
  const gamma = await mail('Gamma', 12)
  const trashed = await mail('Old news', 9, { role: 'trash', seen: true })
  const state = () => service.control<{ folders: { id: string; role: string }[]; messages: StoredMessage[] }>('GET', `/state?userId=${user.userId}`)
  const stored = async (id: string) => {
    const now = await state()
    const message = now.messages.find((entry) => entry.id === id)
    return message && { ...message, role: now.folders.find((folder) => folder.id === message.folderId)?.role ?? '' }
  }
  const welcome = (await state()).messages.find((message) => message.folderId === alpha.folderId && ![alpha.id, beta.id, gamma.id].includes(message.id))
  assert.ok(welcome, 'the service welcomes a new mailbox with a message')
  return { user, welcome: welcome.id, alpha: alpha.id, beta: beta.id, gamma: gamma.id, trashed: trashed.id, trash: trashed.folderId, stored }
}

type Start =
  | 'nothing open'
  | 'first row open'
  | 'Beta open'
  | 'flagged Beta open'
  | 'Alpha and Gamma selected'
  | 'typing in the search box'
  | 'a message in the Trash open'
  | 'Beta open on a phone'

interface Context {
  page: Page
  box: Mailbox
}

interface ShortcutCase {
  key: string
  start: Start
  effect: string
  /** Whether the page took the key from the browser (acting keys do, except Escape). */
  prevented: boolean
  /** The key sends an action to the service: the check runs once its reply is in. */
  sends?: boolean
  check: (context: Context) => Promise<void>
}

const path = (page: Page) => new URL(page.url()).pathname
const shown = (page: Page, subject: string) => page.getByTestId('reader-subject').filter({ hasText: new RegExp(`^${subject}$`) }).waitFor()
const row = (page: Page, id: string) => page.locator(`[role="option"][data-id="${id}"]`)
async function searchFocused(page: Page): Promise<void> {
  await page.waitForFunction(() => document.activeElement instanceof HTMLInputElement && document.activeElement.type === 'search')
}
const composer = (page: Page) => page.getByTestId('compose-dialog')
const subjectField = (page: Page) => composer(page).getByRole('textbox', { name: 'Subject' })

async function opens(page: Page, id: string, subject: string): Promise<void> {
  await page.waitForURL((url) => url.pathname === `/mail/inbox/${id}`)
  await shown(page, subject)
}

async function lands(box: Mailbox, id: string, role: string, change: Partial<StoredMessage> = {}): Promise<void> {
  const message = await box.stored(id)
  assert.ok(message, `${id} still exists`)
  assert.deepEqual({ role: message.role, ...pick(message, change) }, { role, ...change })
}

function pick(message: StoredMessage, like: Partial<StoredMessage>): Partial<StoredMessage> {
  return Object.fromEntries(Object.keys(like).map((key) => [key, message[key as keyof StoredMessage]]))
}

const trashes = (key: string): ShortcutCase => ({
  key,
  start: 'Beta open',
  effect: 'moves the open conversation to the Trash',
  prevented: true,
  sends: true,
  check: async ({ page, box }) => {
    await lands(box, box.beta, 'trash')
    await row(page, box.beta).waitFor({ state: 'detached' })
  },
})

const moves = (key: string): ShortcutCase => ({
  key,
  start: 'Beta open',
  effect: 'opens the move dialog for the open conversation, which a typed name and Enter complete',
  prevented: true,
  check: async ({ page, box }) => {
    const dialog = page.getByTestId('move-dialog')
    await dialog.getByTestId('move-entry').filter({ hasText: 'Archive' }).waitFor()
    // The filter field has the focus: typing narrows the folders, Enter picks the first.
    await page.keyboard.type('jun')
    await dialog.getByTestId('move-entry').filter({ hasText: 'Archive' }).waitFor({ state: 'detached' })
    await page.keyboard.press('Enter')
    await page.getByTestId('toast').filter({ hasText: '1 moved' }).waitFor()
    await lands(box, box.beta, 'junk')
  },
})

const SHORTCUTS: ShortcutCase[] = [
  {
    key: 'Control+k',
    start: 'Beta open',
    effect: 'opens and focuses the search box',
    prevented: true,
    check: async ({ page }) => searchFocused(page),
  },
  {
    key: 'Control+k',
    start: 'typing in the search box',
    effect: 'keeps the search box open and focused with its text',
    prevented: true,
    check: async ({ page }) => {
      await searchFocused(page)
      assert.equal(await page.locator('input[type="search"]').inputValue(), 'Al')
    },
  },
  {
    key: 'Control+a',
    start: 'nothing open',
    effect: 'selects every row',
    prevented: true,
    check: async ({ page }) => {
      await page.getByTestId('bulk-bar').getByText('4 selected').waitFor()
      assert.equal(await page.locator('[role="option"].selected').count(), 4)
    },
  },
  {
    key: 'Control+d',
    start: 'nothing open',
    effect: 'marks the inbox read with a toast of how many changed',
    prevented: true,
    sends: true,
    check: async ({ page, box }) => {
      await page.getByTestId('toast').filter({ hasText: '3 marked as read' }).waitFor()
      for (const id of [box.welcome, box.alpha, box.beta, box.gamma]) await lands(box, id, 'inbox', { seen: true })
    },
  },
  {
    key: 'ArrowDown',
    start: 'nothing open',
    effect: 'opens the first row',
    prevented: true,
    check: ({ page, box }) => opens(page, box.welcome, 'Your mailbox is connected'),
  },
  {
    key: 'j',
    start: 'first row open',
    effect: 'opens the next row',
    prevented: true,
    check: ({ page, box }) => opens(page, box.gamma, 'Gamma'),
  },
  {
    key: 'ArrowUp',
    start: 'Beta open',
    effect: 'opens the previous row',
    prevented: true,
    check: ({ page, box }) => opens(page, box.gamma, 'Gamma'),
  },
  {
    key: 'k',
    start: 'first row open',
    effect: 'keeps the first row open',
    prevented: true,
    check: async ({ page, box }) => {
      await shown(page, 'Your mailbox is connected')
      assert.equal(path(page), `/mail/inbox/${box.welcome}`)
    },
  },
  {
    key: 'e',
    start: 'Beta open',
    effect: 'archives the open conversation',
    prevented: true,
    sends: true,
    check: async ({ page, box }) => {
      await lands(box, box.beta, 'archive')
      await row(page, box.beta).waitFor({ state: 'detached' })
    },
  },
  trashes('#'),
  trashes('Backspace'),
  trashes('Delete'),
  {
    key: 's',
    start: 'Beta open',
    effect: 'flags the open message',
    prevented: true,
    sends: true,
    check: async ({ page, box }) => {
      await lands(box, box.beta, 'inbox', { flagged: true })
      await page.locator('[data-testid="reader-flag"][aria-pressed="true"]').waitFor()
    },
  },
  {
    key: 's',
    start: 'flagged Beta open',
    effect: 'unflags the flagged message',
    prevented: true,
    sends: true,
    check: async ({ page, box }) => {
      await lands(box, box.beta, 'inbox', { flagged: false })
      await page.locator('[data-testid="reader-flag"][aria-pressed="false"]').waitFor()
    },
  },
  {
    key: 'u',
    start: 'Beta open',
    effect: 'marks the read message unread',
    prevented: true,
    sends: true,
    check: async ({ page, box }) => {
      await lands(box, box.beta, 'inbox', { seen: false })
      await page.locator(`[role="option"].unread[data-id="${box.beta}"]`).waitFor()
    },
  },
  {
    key: 'u',
    start: 'Alpha and Gamma selected',
    effect: 'marks the selected unread rows read and clears the selection',
    prevented: true,
    sends: true,
    check: async ({ page, box }) => {
      for (const id of [box.alpha, box.gamma]) await lands(box, id, 'inbox', { seen: true })
      await page.getByTestId('bulk-bar').waitFor({ state: 'detached' })
      for (const id of [box.alpha, box.gamma]) assert.equal(await page.locator(`[role="option"].unread[data-id="${id}"]`).count(), 0)
    },
  },
  {
    key: 'r',
    start: 'Beta open',
    effect: 'replies to the sender',
    prevented: true,
    check: async ({ page }) => {
      await composer(page).waitFor()
      assert.equal(await subjectField(page).inputValue(), 'Re: Beta')
      assert.deepEqual(await composer(page).getByTestId('recipient-chip').evaluateAll((chips) => chips.map((chip) => chip.getAttribute('title'))), [SENDER.email])
    },
  },
  {
    key: 'a',
    start: 'Beta open',
    effect: 'replies to everyone',
    prevented: true,
    check: async ({ page }) => {
      await composer(page).waitFor()
      assert.equal(await subjectField(page).inputValue(), 'Re: Beta')
      assert.deepEqual(
        await composer(page).getByTestId('recipient-chip').evaluateAll((chips) => chips.map((chip) => chip.getAttribute('title'))),
        [SENDER.email, COPIED.email],
      )
    },
  },
  {
    key: 'f',
    start: 'Beta open',
    effect: 'forwards the open message',
    prevented: true,
    check: async ({ page }) => {
      await composer(page).waitFor()
      assert.equal(await subjectField(page).inputValue(), 'Fwd: Beta')
      assert.equal(await composer(page).getByTestId('recipient-chip').count(), 0)
    },
  },
  {
    key: 'c',
    start: 'nothing open',
    effect: 'opens an empty composer',
    prevented: true,
    check: async ({ page }) => {
      await composer(page).waitFor()
      assert.equal(await subjectField(page).inputValue(), '')
      assert.equal(await composer(page).getByTestId('recipient-chip').count(), 0)
    },
  },
  moves('m'),
  moves('v'),
  {
    key: '/',
    start: 'nothing open',
    effect: 'opens and focuses the search box',
    prevented: true,
    check: async ({ page }) => searchFocused(page),
  },
  {
    key: 'Escape',
    start: 'Alpha and Gamma selected',
    effect: 'clears the selection',
    prevented: false,
    check: async ({ page }) => {
      await page.getByTestId('bulk-bar').waitFor({ state: 'detached' })
      assert.equal(await page.locator('[role="option"].selected').count(), 0)
    },
  },
  {
    key: 'Escape',
    start: 'Beta open on a phone',
    effect: 'goes back to the list',
    prevented: false,
    check: async ({ page, box }) => {
      await page.waitForURL((url) => url.pathname === '/mail/inbox')
      await row(page, box.beta).waitFor()
      assert.equal(await page.getByTestId('message-view').count(), 0)
    },
  },
  {
    key: 'e',
    start: 'typing in the search box',
    effect: 'types the letter',
    prevented: false,
    check: async ({ page, box }) => {
      assert.equal(await page.locator('input[type="search"]').inputValue(), 'Ale')
      await lands(box, box.alpha, 'inbox')
    },
  },
  {
    key: 'Backspace',
    start: 'a message in the Trash open',
    effect: 'asks before deleting for good, and keeps the message when refused',
    prevented: true,
    check: async ({ box }) => lands(box, box.trashed, 'trash'),
  },
]

async function reach(page: Page, service: RunningService, box: Mailbox, start: Start): Promise<void> {
  const at = {
    'nothing open': '/mail',
    'first row open': `/mail/inbox/${box.welcome}`,
    'Beta open': `/mail/inbox/${box.beta}`,
    'flagged Beta open': `/mail/inbox/${box.beta}`,
    'Alpha and Gamma selected': '/mail',
    'typing in the search box': '/mail',
    'a message in the Trash open': `/mail/${box.trash}/${box.trashed}`,
    'Beta open on a phone': `/mail/inbox/${box.beta}`,
  }[start]
  await openMail(page, service, box.user, at)
  await row(page, start === 'a message in the Trash open' ? box.trashed : box.alpha).waitFor({ state: 'attached' })
  if (start === 'first row open') await shown(page, 'Your mailbox is connected')
  if (start.startsWith('Beta open') || start === 'flagged Beta open') await shown(page, 'Beta')
  if (start === 'a message in the Trash open') await shown(page, 'Old news')
  if (start === 'Alpha and Gamma selected') {
    for (const id of [box.alpha, box.gamma]) await row(page, id).click({ modifiers: ['Control'] })
    await page.getByTestId('bulk-bar').getByText('2 selected').waitFor()
  }
  if (start === 'typing in the search box') {
    await page.getByRole('button', { name: 'Search' }).first().click()
    await searchFocused(page)
    await page.keyboard.type('Al')
  }
}

describe('the mail page', () => {
  const suite = withServiceAndBrowser()

  describe('every keyboard shortcut does its action', () => {
    for (const shortcut of SHORTCUTS) {
      browserTest(
        () => suite.browser,
        `${shortcut.key} with ${shortcut.start} ${shortcut.effect}`,
        async (page) => {
          const box = await mailbox(suite.service, shortcut.start === 'flagged Beta open')
          const questions: string[] = []
          page.on('dialog', (dialog) => {
            questions.push(dialog.message())
            void dialog.dismiss()
          })
          await reach(page, suite.service, box, shortcut.start)
          // Registered after the page's own listener, so it sees what the page did with the key.
          await page.evaluate(() => {
            const seen: boolean[] = []
            Object.assign(window, { __prevented: seen })
            window.addEventListener('keydown', (event) => {
              // The shortcut's own press; a check may type more afterwards.
              if (seen.length === 0 && !['Control', 'Shift', 'Alt', 'Meta'].includes(event.key)) seen.push(event.defaultPrevented)
            })
          })
          const reply = shortcut.sends
            ? page.waitForResponse((response) => response.request().method() === 'POST' && /\/api\/v1\/mail\/messages\/(actions|read-all)/.test(response.url()))
            : null
          await page.keyboard.press(shortcut.key)
          if (reply) assert.equal((await reply).ok(), true)
          await shortcut.check({ page, box })
          assert.deepEqual(await page.evaluate(() => (window as unknown as { __prevented: boolean[] }).__prevented), [shortcut.prevented])
          if (shortcut.start === 'a message in the Trash open') assert.deepEqual(questions, ['Permanently delete this message?'])
          else assert.deepEqual(questions, [])
        },
        shortcut.start === 'Beta open on a phone' ? { viewport: { width: 600, height: 800 } } : {},
      )
    }
  })

  browserTest(() => suite.browser, 'three window widths, three arrangements of the panes, with the open message kept', async (page) => {
    const box = await mailbox(suite.service, false)
    const folder = join(artifactsDir, 'layouts')
    mkdirSync(folder, { recursive: true })
    await page.setViewportSize({ width: 1400, height: 900 })
    await openMail(page, suite.service, box.user, `/mail/inbox/${box.beta}`)
    await shown(page, 'Beta')
    const visible = async () => ({
      sidebar: await page.getByTestId('folder-sidebar').isVisible(),
      list: await page.getByTestId('message-list').isVisible(),
      reader: await page.getByTestId('message-view').isVisible(),
      back: await page.getByTestId('reader-back').isVisible(),
      menu: await page.getByTestId('message-list').getByRole('button', { name: 'Mailboxes' }).isVisible(),
    })
    const widths = [
      { width: 1400, layout: 'three', panes: { sidebar: true, list: true, reader: true, back: false, menu: false } },
      { width: 900, layout: 'two', panes: { sidebar: false, list: true, reader: true, back: false, menu: true } },
      { width: 600, layout: 'one', panes: { sidebar: false, list: false, reader: true, back: true, menu: false } },
    ]
    for (const { width, layout, panes } of widths) {
      await page.setViewportSize({ width, height: 900 })
      await page.locator(`[data-testid="mail-page"][data-layout="${layout}"]`).waitFor()
      await shown(page, 'Beta')
      assert.deepEqual(await visible(), panes, `${width}px`)
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), `nothing sticks out sideways at ${width}px`)
      await page.screenshot({ path: join(folder, `mail-${width}.png`) })
    }

    // One pane: back shows the list alone; the drawer brings the sidebar.
    await page.getByTestId('reader-back').click()
    await page.waitForURL((url) => url.pathname === '/mail/inbox')
    await page.getByTestId('message-list').waitFor()
    assert.equal(await page.getByTestId('message-view').count(), 0)
    await page.screenshot({ path: join(folder, 'mail-600-list.png') })
    await page.getByTestId('message-list').getByRole('button', { name: 'Mailboxes' }).click()
    await page.getByTestId('sidebar-drawer').getByTestId('folder-sidebar').waitFor()
    await page.screenshot({ path: join(folder, 'mail-600-drawer.png') })

    // Widening to three panes closes the drawer: the sidebar has its own pane again.
    await page.setViewportSize({ width: 1400, height: 900 })
    await page.getByTestId('sidebar-drawer').waitFor({ state: 'detached' })
    assert.equal(await page.getByTestId('folder-sidebar').count(), 1)
    assert.equal(await page.getByTestId('folder-sidebar').isVisible(), true)
  })

  browserTest(() => suite.browser, 'the two multi-pane layouts keep their own pane sizes across a resize', async (page) => {
    const box = await mailbox(suite.service, false)
    await page.setViewportSize({ width: 1000, height: 800 })
    await openMail(page, suite.service, box.user, `/mail/inbox/${box.beta}`)
    await shown(page, 'Beta')
    const listWidth = () => page.locator('.pane-list').evaluate((pane) => Math.round(pane.getBoundingClientRect().width))
    const widen = async () => {
      await page.getByRole('separator').first().focus()
      await page.keyboard.press('ArrowRight')
    }

    const tablet = await listWidth()
    await widen()
    await page.waitForFunction((was) => Math.round(document.querySelector('.pane-list')!.getBoundingClientRect().width) > was + 20, tablet)
    const widened = await listWidth()
    assert.ok(widened <= 500 + 1, `the list stays within half of the window (${widened}px)`)

    await page.setViewportSize({ width: 1300, height: 800 })
    await page.locator('[data-testid="mail-page"][data-layout="three"]').waitFor()
    await shown(page, 'Beta')
    // Three panes start from their own sizes: the list's 30 per cent, not the tablet's.
    assert.ok(Math.abs((await listWidth()) - 0.3 * 1300) <= 2, `three-pane list ${await listWidth()}px`)

    await page.setViewportSize({ width: 1000, height: 800 })
    await page.locator('[data-testid="mail-page"][data-layout="two"]').waitFor()
    await shown(page, 'Beta')
    assert.ok(Math.abs((await listWidth()) - widened) <= 2, `the tablet list came back at ${await listWidth()}px, not ${widened}px`)
  })
})
