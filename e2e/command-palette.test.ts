// Every command one key away: "?" lists the page's shortcuts in the UI language, the command
// palette finds any command (a move to a folder by its name included) and shows its key; both are
// dialogs with a list box that a screen reader can use, and neither opens while the user types.
import assert from 'node:assert/strict'
import { describe } from 'node:test'
import type { Page } from 'playwright-core'
import { browserTest, withServiceAndBrowser } from './support/browser.ts'
import { seriousViolations } from './support/mailbox.ts'
import { deliver, mailboxUser, openMail, type MailboxUser } from './support/readerMail.ts'
import type { RunningService } from './support/service.ts'

// A folder name from a stranger's server: markup in it must stay text.
const HOSTILE_FOLDER = 'Receipts <img src=x onerror="window.__injected=1">'

interface StoredState {
  folders: { id: string; name: string; role: string }[]
  messages: { id: string; folderId: string }[]
}

async function mailbox(service: RunningService, tag: string) {
  const user = await mailboxUser(service, tag)
  const message = await deliver(service, user, { subject: 'Invoice 42', text: 'Paid.', from: { name: 'Shop', email: 'shop@example.org' } })
  await service.control('POST', '/folders', { accountId: user.accountId, replace: false, folders: [{ name: HOSTILE_FOLDER, delimiter: '/' }] })
  const state = () => service.control<StoredState>('GET', `/state?userId=${user.userId}`)
  const folder = (await state()).folders.find((entry) => entry.name === HOSTILE_FOLDER)
  assert.ok(folder, 'the service holds the new folder')
  return { user, message, folderId: folder.id, state }
}

const dialog = (page: Page) => page.getByRole('dialog')

async function openMessage(page: Page, service: RunningService, user: MailboxUser, id: string): Promise<void> {
  await openMail(page, service, user)
  await page.locator(`[role="option"][data-id="${id}"]`).click()
  await page.getByTestId('reader-subject').waitFor()
}

describe('command palette and shortcut list', () => {
  const suite = withServiceAndBrowser()

  for (const { locale, title, archive, group } of [
    { locale: 'en-US', title: 'Keyboard shortcuts', archive: 'Archive', group: 'Messages' },
    { locale: 'ru-RU', title: 'Сочетания клавиш', archive: 'В архив', group: 'Письма' },
  ]) {
    browserTest(
      () => suite.browser,
      `"?" lists the page's shortcuts by group (${locale}), keys and focus work, Escape gives the focus back`,
      async (page) => {
        const box = await mailbox(suite.service, `help-${locale}`)
        await openMessage(page, suite.service, box.user, box.message.id)
        const before = await page.evaluate(() => document.activeElement?.getAttribute('data-id') ?? document.activeElement?.tagName)

        await page.keyboard.press('?')
        const help = dialog(page)
        await help.waitFor()
        assert.equal(await help.getByRole('heading').first().textContent(), title)
        const list = help.getByRole('listbox', { name: title })
        await page.waitForFunction(() => document.activeElement?.getAttribute('role') === 'listbox')
        const archiveOption = list.getByRole('group', { name: group }).getByRole('option').filter({ hasText: archive })
        assert.match((await archiveOption.textContent()) ?? '', /e$/)
        assert.ok((await list.getByRole('option').filter({ hasText: /Ctrl\+K/ }).count()) > 0, 'the search chord is listed')
        assert.deepEqual(await seriousViolations(page, '[role="dialog"]'), [])

        // Arrow keys move the highlighted option, announced through the list's active descendant.
        const active = () => list.getAttribute('aria-activedescendant')
        const first = await active()
        await page.keyboard.press('ArrowDown')
        assert.notEqual(await active(), first)
        assert.equal(await page.locator(`#${await active()}`).getAttribute('aria-selected'), 'true')
        // The focus stays inside the dialog.
        for (let i = 0; i < 4; i++) await page.keyboard.press('Tab')
        assert.equal(await page.evaluate(() => document.activeElement?.closest('[role="dialog"]') !== null), true)

        await page.keyboard.press('Escape')
        await help.waitFor({ state: 'detached' })
        await page.waitForFunction(
          (was) => (document.activeElement?.getAttribute('data-id') ?? document.activeElement?.tagName) === was,
          before,
        )
      },
      { locale },
    )
  }

  browserTest(() => suite.browser, 'the palette finds a folder by part of its name and Enter moves the open message there', async (page) => {
    const box = await mailbox(suite.service, 'palette-move')
    await openMessage(page, suite.service, box.user, box.message.id)

    await page.keyboard.press('Control+Shift+K')
    const palette = dialog(page)
    await palette.waitFor()
    const field = palette.getByRole('combobox')
    await page.waitForFunction(() => document.activeElement?.getAttribute('role') === 'combobox')
    // Keys shown beside their commands, and read out with them.
    await palette.getByRole('option', { name: 'Archive Keys: e', exact: true }).waitFor()
    assert.deepEqual(await seriousViolations(page, '[role="dialog"]'), [])

    // Letters typed here are text, never the page's single-key commands ("e" archives).
    await page.keyboard.type('rece')
    assert.equal(await field.inputValue(), 'rece')
    const highlighted = palette.locator(`#${await field.getAttribute('aria-activedescendant')}`)
    assert.equal(await highlighted.textContent(), `Move to ${HOSTILE_FOLDER}${HOSTILE_FOLDER}`)
    assert.equal(await palette.locator('img').count(), 0)

    await page.keyboard.press('Enter')
    await palette.waitFor({ state: 'detached' })
    await page.getByTestId('toast').filter({ hasText: '1 moved' }).waitFor()
    const moved = (await box.state()).messages.find((entry) => entry.id === box.message.id)
    assert.equal(moved?.folderId, box.folderId)
    assert.equal(await page.evaluate(() => (window as unknown as { __injected?: number }).__injected), undefined)
  })

  browserTest(() => suite.browser, 'the palette runs commands without a key too, and goes to any folder', async (page) => {
    const box = await mailbox(suite.service, 'palette-go')
    await openMail(page, suite.service, box.user)
    await page.keyboard.press('Control+Shift+K')
    await dialog(page).waitFor()
    await page.keyboard.type('go rece')
    // The mailbox's folders may still be on their way: Enter acts on what the list shows.
    await dialog(page).getByRole('option', { name: `Go to ${HOSTILE_FOLDER}` }).waitFor()
    await page.keyboard.press('Enter')
    await page.waitForURL((url) => url.pathname === `/mail/${box.folderId}`)

    await page.keyboard.press('Control+Shift+K')
    await dialog(page).waitFor()
    await page.keyboard.type('settings')
    await dialog(page).getByRole('option').first().waitFor()
    await page.keyboard.press('Enter')
    await page.getByTestId('settings-dialog').waitFor()
  })

  browserTest(() => suite.browser, 'neither dialog opens while the user types in the composer or a text field', async (page) => {
    const box = await mailbox(suite.service, 'palette-typing')
    await openMail(page, suite.service, box.user)
    await page.keyboard.press('c')
    const subject = page.getByTestId('compose-dialog').getByRole('textbox', { name: 'Subject' })
    await subject.click()
    await page.keyboard.type('Why?')
    await page.keyboard.press('Control+Shift+K')
    // A later key press has been typed, so the earlier ones were handled in full.
    await page.keyboard.type('!')
    assert.equal(await subject.inputValue(), 'Why?!')
    assert.equal(await page.getByTestId('command-dialog').count(), 0)
  })
})
