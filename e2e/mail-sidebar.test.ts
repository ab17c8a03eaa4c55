// The folder sidebar against the local service: both demo mailboxes with their trees and counts,
// collapse kept across a reload, sync trouble shown on its mailbox, and the accessibility rules.
import assert from 'node:assert/strict'
import { beforeEach, describe } from 'node:test'
import type { Locator, Page } from 'playwright-core'
import { browserTest, withServiceAndBrowser } from './support/browser.ts'
import { openWorkspace, seriousViolations } from './support/mailbox.ts'
import { readStorage } from './support/storage.ts'

interface FolderRecord {
  id: string
  accountId: string
  name: string
  role: string
  unreadCount: number
}
interface AccountRecord {
  id: string
  email: string
  displayName: string
}

function section(page: Page, email: string): Locator {
  return page.locator('section.account', { has: page.locator(`[title="${email}"]`) })
}

/** The folder rows of a mailbox as "label" or "label count", and each row's indentation. */
async function folderRows(section: Locator): Promise<{ text: string; indent: number }[]> {
  return section.locator('li.folder-row').evaluateAll((rows) =>
    rows.map((row) => {
      const main = row.querySelector<HTMLElement>('.folder-main')!
      const label = main.querySelector('.folder-label')!.textContent!.trim()
      const count = main.querySelector('.folder-count')?.textContent?.replace(/\D+/g, '') ?? ''
      return { text: count ? `${label} ${count}` : label, indent: parseFloat(main.style.paddingLeft) }
    }),
  )
}

function folderRow(box: Locator, label: string): Locator {
  return box.locator('li.folder-row').filter({ has: box.page().locator('.folder-label').getByText(label, { exact: true }) })
}

/** Opens a folder row's actions menu and picks `item`. */
async function folderMenu(page: Page, row: Locator, item: string): Promise<void> {
  await row.hover()
  await row.getByRole('button', { name: 'Folder actions' }).click()
  await page.getByRole('menuitem', { name: item, exact: true }).click()
}

/** Checks the open prompt (title, field label and initial text, confirm text), then answers it. */
async function answerPrompt(
  page: Page,
  expected: { title: string; label: string; value: string; answer: string; confirm: string },
): Promise<void> {
  const dialog = page.getByTestId('prompt-dialog')
  await dialog.getByRole('heading', { name: expected.title, exact: true }).waitFor()
  const field = dialog.getByLabel(expected.label, { exact: true })
  assert.equal(await field.inputValue(), expected.value)
  assert.equal((await page.getByTestId('prompt-confirm').textContent())?.trim(), expected.confirm)
  await field.fill(expected.answer)
  await page.getByTestId('prompt-confirm').click()
  await dialog.waitFor({ state: 'detached' })
}

describe('folder sidebar', () => {
  const suite = withServiceAndBrowser()
  beforeEach(() => suite.service.control('POST', '/reset'))

  browserTest(() => suite.browser, 'both demo mailboxes show their folder trees with the service\'s unread counts', async (page) => {
    const session = await openWorkspace(page, suite.service.url)
    const accounts = await session.call<AccountRecord[]>('GET', '/mail/accounts')
    const folders = await session.call<FolderRecord[]>('GET', '/mail/folders')
    const unread = (accountId: string, name: string) => folders.find((f) => f.accountId === accountId && f.name === name)!.unreadCount
    const work = accounts.find((account) => account.displayName === 'Work')!
    const personal = accounts.find((account) => account.displayName === '')!
    const withCount = (label: string, n: number) => (n > 0 ? `${label} ${n}` : label)

    await section(page, work.email).locator('li.folder-row').first().waitFor()
    const workRows = await folderRows(section(page, work.email))
    assert.deepEqual(
      workRows.map((row) => row.text),
      [
        withCount('Inbox', unread(work.id, 'INBOX')),
        withCount('Drafts', unread(work.id, 'Drafts')),
        // Sent, Junk and Trash never show a count.
        'Sent',
        withCount('Archive', unread(work.id, 'Archive')),
        'Junk',
        'Trash',
        // "Projects" cannot be selected: its children take its place at the top level.
        withCount('Atlas', unread(work.id, 'Projects/Atlas')),
        withCount('Borealis', unread(work.id, 'Projects/Borealis')),
        withCount('Clients', unread(work.id, 'Clients')),
        withCount('Acme Corp', unread(work.id, 'Clients/Acme Corp')),
        withCount('Receipts', unread(work.id, 'Receipts')),
      ],
    )
    assert.ok(unread(work.id, 'INBOX') > 0, 'the demo work inbox has unread mail')
    const indent = Object.fromEntries(workRows.map((row) => [row.text.replace(/ \d+$/, ''), row.indent]))
    assert.equal(indent['Acme Corp']! - indent.Clients!, 16)
    assert.equal(indent.Atlas, indent.Inbox)

    const personalRows = await folderRows(section(page, personal.email))
    assert.deepEqual(
      personalRows.map((row) => row.text.replace(/ \d+$/, '')),
      ['Inbox', 'Drafts', 'Sent', 'All Mail', 'Junk', 'Trash', 'Семья', 'Travel', '2025'],
    )
    assert.equal(personalRows.at(-1)!.indent - personalRows.at(-2)!.indent, 16)

    // All Inboxes shows the sum of the inbox counts.
    const inboxTotal = folders.filter((f) => f.role === 'inbox').reduce((sum, f) => sum + f.unreadCount, 0)
    assert.equal((await page.getByTestId('all-inboxes').locator('.favorite-count').textContent())?.replace(/\D+/g, ''), String(inboxTotal))
  })

  browserTest(() => suite.browser, 'awkward folder names from the mail server nest the way the server means them', async (page) => {
    const session = await openWorkspace(page, suite.service.url)
    const accounts = await session.call<AccountRecord[]>('GET', '/mail/accounts')
    const work = accounts.find((account) => account.displayName === 'Work')!
    await suite.service.control('POST', '/folders', {
      accountId: work.id,
      replace: true,
      folders: [
        { name: 'INBOX', role: 'inbox', displayName: 'INBOX', sortOrder: 0 },
        { name: 'Work/2024' },
        { name: 'Work' },
        // The parent exists only in another case.
        { name: 'projects' },
        { name: 'Projects/Old' },
        // A container that cannot be selected: its children stand in its place.
        { name: 'C', selectable: false },
        { name: 'C/Sent', role: 'sent', sortOrder: 1 },
        { name: 'C/Trash', role: 'trash', sortOrder: 2 },
        // A leading delimiter and nothing else: a top-level folder.
        { name: '/Archive', displayName: 'Archive' },
        // Equal sort orders fall back to the name.
        { name: 'zeta', sortOrder: 50 },
        { name: 'Alpha', sortOrder: 50 },
        { name: 'INBOX.Lists', delimiter: '.', displayName: 'Lists' },
      ],
    })
    await page.reload()
    const rows = section(page, work.email).locator('li.folder-row')
    await rows.first().waitFor()
    const shown = (await folderRows(section(page, work.email))).map((row) => `${row.text.replace(/ \d+$/, '')}@${(row.indent - 8) / 16}`)
    assert.deepEqual(shown, [
      'Inbox@0',
      'Lists@1',
      'Alpha@0',
      'zeta@0',
      'Archive@0',
      // In the place of "C", which sorts before "projects".
      'Sent@0',
      'Trash@0',
      'projects@0',
      'Old@1',
      'Work@0',
      '2024@1',
    ])
  })

  browserTest(() => suite.browser, 'a collapsed folder stays collapsed after a reload', async (page) => {
    await openWorkspace(page, suite.service.url)
    const clients = page.locator('li.folder-row', { has: page.getByRole('button', { name: /^Clients/ }) })
    const acme = page.getByRole('button', { name: /^Acme Corp/ })
    await acme.waitFor()
    // On a wide screen with a mouse the chevron shows while the row is hovered.
    await clients.hover()
    await clients.getByRole('button', { name: 'Collapse' }).click()
    await acme.waitFor({ state: 'detached' })
    const stored = JSON.parse((await readStorage(page, 'pelimo.collapsedFolders')) ?? '[]') as string[]
    assert.deepEqual(stored, [await clients.getAttribute('data-folder-id')])

    await page.reload()
    // Still collapsed: the chevron offers to expand (it is drawn only on hover, so look for the element).
    await clients.locator('button[aria-label="Expand"][aria-expanded="false"]').waitFor({ state: 'attached' })
    assert.equal(await acme.count(), 0)
    await clients.hover()
    await clients.getByRole('button', { name: 'Expand' }).click()
    await acme.waitFor()
  })

  browserTest(() => suite.browser, 'a sync error and a paused mailbox show on their own mailbox', async (page) => {
    const session = await openWorkspace(page, suite.service.url)
    const accounts = await session.call<AccountRecord[]>('GET', '/mail/accounts')
    const [work, personal] = [accounts.find((a) => a.displayName === 'Work')!, accounts.find((a) => a.displayName === '')!]
    await suite.service.control('POST', '/sync', { accountId: work.id, syncStatus: 'error', syncError: 'LOGIN failed: <b>bad</b> password' })
    await suite.service.control('POST', '/sync', { accountId: personal.id, syncStatus: 'paused', pausedReason: 'admin' })
    await page.reload()

    const error = section(page, work.email).getByRole('img', { name: 'Sync error: LOGIN failed: <b>bad</b> password' })
    await error.waitFor()
    assert.equal(await section(page, personal.email).getByTestId('sync-error').count(), 0)

    const paused = section(page, personal.email).getByRole('button', { name: 'Paused' })
    await paused.hover()
    await page.getByRole('tooltip', { name: 'Paused by the administrator.' }).waitFor()
    assert.equal(await section(page, work.email).getByRole('button', { name: 'Paused' }).count(), 0)
  })

  browserTest(() => suite.browser, 'a folder is created, given a subfolder, renamed and deleted from the sidebar', async (page) => {
    const session = await openWorkspace(page, suite.service.url)
    const accounts = await session.call<AccountRecord[]>('GET', '/mail/accounts')
    const work = accounts.find((account) => account.displayName === 'Work')!
    const box = section(page, work.email)
    await box.locator('li.folder-row').first().waitFor()
    const serviceFolders = async () => (await session.call<FolderRecord[]>('GET', '/mail/folders')).filter((f) => f.accountId === work.id)

    // A name from a stranger's point of view: markup in it is text, not markup.
    const name = 'Q3 <img src=x onerror="document.body.dataset.owned=1">'
    await box.locator('.account-header').hover()
    await box.getByRole('button', { name: 'New folder' }).click()
    await answerPrompt(page, { title: 'New folder', label: 'Folder name', value: '', answer: `  ${name}  `, confirm: 'Save' })
    const reports = folderRow(box, name)
    await reports.waitFor()
    assert.equal(await box.locator('img').count(), 0)
    assert.equal(await page.evaluate(() => document.body.dataset.owned), undefined)
    assert.ok((await serviceFolders()).some((f) => f.name === name), 'the service holds the new folder')

    await folderMenu(page, reports, 'New subfolder')
    await answerPrompt(page, { title: 'New subfolder', label: 'Folder name', value: '', answer: '2026', confirm: 'Save' })
    const child = folderRow(box, '2026')
    await child.waitFor()
    const indent = async (row: Locator) => parseFloat(await row.locator('.folder-main').evaluate((el) => (el as HTMLElement).style.paddingLeft))
    assert.equal((await indent(child)) - (await indent(reports)), 16)

    await folderMenu(page, reports, 'Rename')
    await answerPrompt(page, { title: 'Rename', label: 'Folder name', value: name, answer: 'Quarterly', confirm: 'Save' })
    const renamed = folderRow(box, 'Quarterly')
    await renamed.waitFor()
    assert.equal(await folderRow(box, name).count(), 0)
    // The subfolder moved with its parent and is still drawn under it.
    assert.equal((await indent(folderRow(box, '2026'))) - (await indent(renamed)), 16)
    assert.deepEqual(
      (await serviceFolders()).filter((f) => f.name.startsWith('Quarterly')).map((f) => f.name).sort(),
      ['Quarterly', 'Quarterly/2026'],
    )

    // Deleting the open folder asks first, then goes back to All Inboxes.
    await renamed.locator('.folder-main').click()
    const quarterlyId = await renamed.getAttribute('data-folder-id')
    await page.waitForURL((url) => url.pathname === `/mail/${quarterlyId}`)
    await folderMenu(page, renamed, 'Delete folder')
    const dialog = page.getByTestId('prompt-dialog')
    await dialog.getByRole('heading', { name: 'Delete folder “Quarterly” and the messages in it?' }).waitFor()
    assert.equal(await dialog.locator('input').count(), 0)
    await page.getByTestId('prompt-confirm').click()
    await renamed.waitFor({ state: 'detached' })
    await page.waitForURL((url) => url.pathname === '/mail/inbox')
    await page.getByTestId('all-inboxes').and(page.locator('[aria-current="page"]')).waitFor()
    assert.equal((await serviceFolders()).some((f) => f.name.startsWith('Quarterly')), false)
    assert.equal(await folderRow(box, '2026').count(), 0)
  })

  browserTest(() => suite.browser, 'cancelling a folder prompt sends nothing; a refused name shows the service\'s reason and the tree stays', async (page) => {
    const session = await openWorkspace(page, suite.service.url)
    const accounts = await session.call<AccountRecord[]>('GET', '/mail/accounts')
    const work = accounts.find((account) => account.displayName === 'Work')!
    const box = section(page, work.email)
    await box.locator('li.folder-row').first().waitFor()
    const before = await folderRows(box)
    const serviceBefore = await session.call<FolderRecord[]>('GET', '/mail/folders')

    // Escape, and a blank answer, both count as cancel.
    await box.locator('.account-header').hover()
    await box.getByRole('button', { name: 'New folder' }).click()
    await page.getByTestId('prompt-dialog').locator('input').fill('Never made')
    await page.keyboard.press('Escape')
    await page.getByTestId('prompt-dialog').waitFor({ state: 'detached' })
    await box.locator('.account-header').hover()
    await box.getByRole('button', { name: 'New folder' }).click()
    await answerPrompt(page, { title: 'New folder', label: 'Folder name', value: '', answer: '   ', confirm: 'Save' })

    // "Receipts" exists at the top level of this mailbox.
    await box.locator('.account-header').hover()
    await box.getByRole('button', { name: 'New folder' }).click()
    await answerPrompt(page, { title: 'New folder', label: 'Folder name', value: '', answer: 'Receipts', confirm: 'Save' })
    await page.getByTestId('toast').filter({ hasText: 'A folder with this name already exists' }).waitFor()

    // Renaming Atlas to the name of its sibling Borealis is refused the same way.
    await folderMenu(page, folderRow(box, 'Atlas'), 'Rename')
    await answerPrompt(page, { title: 'Rename', label: 'Folder name', value: 'Atlas', answer: 'Borealis', confirm: 'Save' })
    await page.getByTestId('toast').filter({ hasText: 'A folder with this name already exists' }).nth(1).waitFor()

    assert.deepEqual(await folderRows(box), before)
    assert.deepEqual(await session.call<FolderRecord[]>('GET', '/mail/folders'), serviceBefore)
  })

  for (const colorScheme of ['light', 'dark'] as const) {
    browserTest(
      () => suite.browser,
      `the sidebar and the list break no serious or critical accessibility rule (${colorScheme})`,
      async (page) => {
        await openWorkspace(page, suite.service.url)
        await page.getByRole('option').first().waitFor()
        assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), colorScheme === 'dark')
        assert.deepEqual(await seriousViolations(page, '[data-testid="folder-sidebar"]'), [])
        assert.deepEqual(await seriousViolations(page, '[data-testid="message-list"]'), [])
      },
      { colorScheme },
    )
  }
})
