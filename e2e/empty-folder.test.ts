// Emptying the Trash from the list's header and the Junk from its folder menu: the question says
// how many messages go for good, cancelling keeps them, and confirming removes them on the service.
import assert from 'node:assert/strict'
import { describe } from 'node:test'
import { browserTest, withServiceAndBrowser } from './support/browser.ts'
import { deliver, mailboxUser, openMail } from './support/readerMail.ts'

interface StoredState {
  folders: { id: string; role: string }[]
  messages: { id: string; folderId: string }[]
}

describe('emptying the Trash and the Junk', () => {
  const suite = withServiceAndBrowser()

  browserTest(() => suite.browser, 'from the header and from the folder menu, after a question with the count', async (page) => {
    const service = suite.service
    const user = await mailboxUser(service, 'empty')
    const trashed = await deliver(service, user, { role: 'trash', subject: 'Old news', seen: true, count: 3 })
    await deliver(service, user, { role: 'junk', subject: 'Win a prize', count: 2 })
    const kept = await deliver(service, user, { subject: 'Keep me' })
    const state = () => service.control<StoredState>('GET', `/state?userId=${user.userId}`)
    const held = async (role: string) => {
      const now = await state()
      const folder = now.folders.find((entry) => entry.role === role)
      return now.messages.filter((message) => message.folderId === folder?.id).length
    }

    await openMail(page, service, user, `/mail/${trashed.folderId}`)
    const rows = page.locator('[role="option"][data-id]')
    await rows.first().waitFor()
    assert.equal(await rows.count(), 3)

    // Cancelling the question keeps everything.
    await page.getByRole('button', { name: 'Empty Trash' }).click()
    const prompt = page.getByTestId('prompt-dialog')
    assert.match((await prompt.getByRole('heading').textContent()) ?? '', /Messages deleted for good: 3\b/)
    await page.keyboard.press('Escape')
    await prompt.waitFor({ state: 'detached' })
    assert.equal(await held('trash'), 3)

    await page.getByRole('button', { name: 'Empty Trash' }).click()
    await prompt.getByTestId('prompt-confirm').click()
    await page.getByTestId('toast').filter({ hasText: 'Deleted for good: 3' }).waitFor()
    await rows.first().waitFor({ state: 'detached' })
    assert.equal(await held('trash'), 0)

    // The Junk from its menu in the sidebar, while the list shows another folder.
    const junkRow = page.locator('li.folder-row').filter({ has: page.locator('.folder-label').getByText('Junk', { exact: true }) })
    await junkRow.hover()
    await junkRow.getByRole('button', { name: 'Folder actions' }).click()
    await page.getByRole('menuitem', { name: 'Empty Junk' }).click()
    assert.match((await prompt.getByRole('heading').textContent()) ?? '', /Messages deleted for good: 2\b/)
    await prompt.getByTestId('prompt-confirm').click()
    await page.getByTestId('toast').filter({ hasText: 'Deleted for good: 2' }).waitFor()
    assert.equal(await held('junk'), 0)
    assert.ok((await state()).messages.some((message) => message.id === kept.id), 'other folders keep their mail')

    // Other folders offer no such command.
    await page.locator('li.folder-row').filter({ has: page.locator('.folder-label').getByText('Inbox', { exact: true }) }).first().click()
    await page.getByRole('option').filter({ hasText: 'Keep me' }).waitFor()
    assert.equal(await page.getByRole('button', { name: /^Empty/ }).count(), 0)
  })
})
