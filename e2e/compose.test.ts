// The composer against the local service: writing, sending, drafts, replies and forwards, and the
// recipient field and editor as a user drives them.
import assert from 'node:assert/strict'
import { describe } from 'node:test'
import type { Page, Request } from 'playwright-core'
import { browserTest, withServiceAndBrowser } from './support/browser.ts'
import { seriousViolations } from './support/mailbox.ts'
import { deliver, folderMessages, mailUser, openMail, type MailUser } from './support/mailUser.ts'

interface OutboxMail {
  kind: string
  to: string
  subject: string
  text: string
}

/** Places a compose request in the UI store, as the reader's Reply, Reply all and Forward do. */
async function requestCompose(page: Page, request: Record<string, unknown>): Promise<void> {
  await page.evaluate((params) => {
    const root = document.querySelector('#app') as unknown as {
      __vue_app__: { config: { globalProperties: { $pinia: { _s: Map<string, { compose(p: unknown): boolean }> } } } }
    }
    root.__vue_app__.config.globalProperties.$pinia._s.get('ui')!.compose(params)
  }, request)
}

function dialog(page: Page) {
  return page.getByTestId('compose-dialog')
}

function chips(page: Page, row: string) {
  return dialog(page).getByRole('combobox', { name: row, exact: true }).locator('xpath=..').getByTestId('recipient-chip')
}

/** Requests that write drafts, counted as they leave the page. */
function countDrafts(page: Page): Request[] {
  const seen: Request[] = []
  page.on('request', (request) => {
    if (/\/api\/v1\/mail\/drafts(\/|$)/.test(new URL(request.url()).pathname) && request.method() !== 'GET') seen.push(request)
  })
  return seen
}

async function typeInto(page: Page, row: string, text: string): Promise<void> {
  const input = dialog(page).getByRole('combobox', { name: row, exact: true })
  await input.click()
  await input.pressSequentially(text)
}

describe('composer', () => {
  const suite = withServiceAndBrowser({ PELIMO_EMAIL_VERIFICATION: '0', PELIMO_SYNC_DELAY_MS: '0' })

  async function outbox(to: string): Promise<OutboxMail[]> {
    const { items } = await suite.service.control<{ items: OutboxMail[] }>('GET', `/outbox?to=${encodeURIComponent(to)}`)
    return items.filter((mail) => mail.kind === 'message')
  }

  async function signedIn(page: Page, tag: string): Promise<MailUser> {
    const user = await mailUser(suite.service, tag)
    await openMail(page, suite.service, user)
    return user
  }

  browserTest(() => suite.browser, 'a new message to two recipients with a file is sent and lands in Sent', async (page) => {
    const user = await signedIn(page, 'compose-new')
    await page.evaluate(() => (window as unknown as { __pelimoOpenLink(link: string): void }).__pelimoOpenLink('mailto:ann@people.test?subject=Quarterly%20plan&body=Line%201%0ASee%20https%3A%2F%2Fa.example%2Fx.'))
    await dialog(page).waitFor()
    assert.equal(await dialog(page).getByRole('textbox', { name: 'Subject' }).inputValue(), 'Quarterly plan')
    assert.deepEqual(await chips(page, 'To').allInnerTexts(), ['ann@people.test'])
    // The body holds the mail link's text; the caret waits at its start since To is filled.
    await page.getByTestId('compose-body').getByText('Line 1').waitFor()
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-testid')), 'compose-body')

    // A second address typed and committed with a comma.
    await typeInto(page, 'To', 'bob@people.test,')
    await chips(page, 'To').nth(1).waitFor()
    await dialog(page).getByTestId('compose-files').setInputFiles({ name: 'report <q1>.txt', mimeType: 'text/plain', buffer: Buffer.from('figures') })
    await dialog(page).getByTestId('compose-attachment').getByText('report <q1>.txt').waitFor()
    await dialog(page).getByRole('button', { name: 'Send', exact: true }).last().click()
    await dialog(page).waitFor({ state: 'detached' })
    await page.getByTestId('toast').getByText('Message sent').waitFor()

    const mail = await outbox('bob@people.test')
    assert.equal(mail.length, 1)
    assert.equal(mail[0]!.to, 'ann@people.test, bob@people.test')
    assert.match(mail[0]!.text, /^Line 1\nSee https:\/\/a\.example\/x\./)
    const sent = (await folderMessages(user, 'sent')).find((row) => row.subject === 'Quarterly plan')
    assert.ok(sent, 'the message is in Sent')
    const full = (await user.call('GET', `/mail/messages/${sent.id}`)) as { attachments: Array<{ filename: string }>; body: { html: string } }
    assert.deepEqual(full.attachments.map((file) => file.filename), ['report <q1>.txt'])
    assert.match(full.body.html, /<a href="https:\/\/a\.example\/x">https:\/\/a\.example\/x<\/a>\./)
  })

  browserTest(() => suite.browser, 'reply, reply all and forward open with their recipients, subject and quote', async (page) => {
    const user = await signedIn(page, 'compose-reply')
    const message = await deliver(suite.service, user, {
      from: { name: 'Jordan <Lee>', email: 'jordan@people.test' },
      to: [{ name: '', email: user.email.toUpperCase() }, { name: 'Kim', email: 'kim@people.test' }],
      subject: 'RE: Budget',
      html: '<p>Numbers <b>attached</b></p><img src="https://tracker.invalid/pixel.gif" alt="">',
    })

    await requestCompose(page, { mode: 'replyAll', replyTo: message, accountId: user.accountId })
    await dialog(page).getByRole('heading', { name: 'Reply' }).waitFor()
    assert.equal(await dialog(page).getByRole('textbox', { name: 'Subject' }).inputValue(), 'RE: Budget')
    assert.deepEqual(await chips(page, 'To').allInnerTexts(), ['Jordan <Lee>'])
    // The own address is left out of Cc whatever its case.
    assert.deepEqual(await chips(page, 'Cc').allInnerTexts(), ['Kim'])
    const body = page.getByTestId('compose-body')
    await body.getByText(/Jordan <Lee> wrote:$/).waitFor()
    assert.equal(await body.locator('blockquote b').innerText(), 'attached')
    assert.deepEqual(await seriousViolations(page, '[data-testid="compose-dialog"]'), [])
    await dialog(page).getByRole('button', { name: 'Close' }).click()
    await dialog(page).waitFor({ state: 'detached' })

    await requestCompose(page, { mode: 'forward', replyTo: message, accountId: user.accountId })
    await dialog(page).getByRole('heading', { name: 'Forward' }).waitFor()
    assert.equal(await dialog(page).getByRole('textbox', { name: 'Subject' }).inputValue(), 'Fwd: RE: Budget')
    assert.equal(await chips(page, 'To').count(), 0)
    await body.getByText('---------- Forwarded message ----------').waitFor()
    await body.getByText('From: Jordan <Lee> <jordan@people.test>').waitFor()
    assert.equal(await body.locator('blockquote').count(), 0)
  })

  browserTest(() => suite.browser, 'a reply quotes remote images without fetching them, and sends them whole, threaded', async (page) => {
    const user = await signedIn(page, 'compose-pixel')
    const fetched: string[] = []
    await page.route('**/pixel.gif*', async (route) => {
      fetched.push(route.request().url())
      await route.fulfill({ status: 200, contentType: 'image/gif', body: Buffer.alloc(0) })
    })
    const pixel = `${suite.service.url}/pixel.gif?u=${user.accountId}`
    const message = await deliver(suite.service, user, {
      from: { name: 'Tracker', email: 'news@people.test' },
      subject: `News ${Date.now()}`,
      html: `<p>Hello</p><img src="${pixel}" alt="">`,
    })
    await requestCompose(page, { mode: 'reply', replyTo: message, accountId: user.accountId })
    await dialog(page).getByRole('heading', { name: 'Reply' }).waitFor()
    await page.getByTestId('compose-body').locator('img').waitFor({ state: 'attached' })
    await page.getByTestId('compose-body').click()
    await page.keyboard.type('Thanks')
    await dialog(page).getByRole('button', { name: 'Send', exact: true }).last().click()
    await dialog(page).waitFor({ state: 'detached' })
    assert.deepEqual(fetched, [])

    const sent = (await folderMessages(user, 'sent')).find((row) => row.subject === `Re: ${String(message.subject)}`)
    assert.ok(sent)
    const full = (await user.call('GET', `/mail/messages/${sent.id}`)) as { threadId: string; body: { html: string } }
    assert.ok(full.body.html.includes(`src="${pixel.replace(/&/g, '&amp;')}"`), full.body.html)
    assert.equal(full.threadId, message.threadId)
    const original = (await user.call('GET', `/mail/messages/${String(message.id)}`)) as { answered: boolean }
    assert.equal(original.answered, true)
  })

  browserTest(() => suite.browser, 'autosave sends one request per pause in typing; closing saves the rest; the draft continues', async (page) => {
    const user = await signedIn(page, 'compose-draft')
    const drafts = countDrafts(page)
    await requestCompose(page, { to: [{ name: '', email: 'pat@people.test' }] })
    await dialog(page).waitFor()
    const subject = dialog(page).getByRole('textbox', { name: 'Subject' })
    await subject.pressSequentially('Weekly notes', { delay: 40 })
    await dialog(page).getByText('Draft saved').waitFor()
    assert.deepEqual(drafts.map((request) => request.method()), ['POST'])

    const update = page.waitForResponse((reply) => reply.request().method() === 'PUT' && reply.url().includes('/mail/drafts/'))
    await page.getByTestId('compose-body').click()
    await page.keyboard.type('First point', { delay: 40 })
    assert.equal((await update).status(), 200)
    await dialog(page).getByText('Draft saved').waitFor()
    assert.deepEqual(drafts.map((request) => request.method()), ['POST', 'PUT'])

    // Closing right after typing saves at once, without waiting for the pause.
    await page.keyboard.type('. Second point')
    await page.keyboard.press('Escape')
    await dialog(page).waitFor({ state: 'detached' })
    assert.deepEqual(drafts.map((request) => request.method()), ['POST', 'PUT', 'PUT'])

    const [row] = (await folderMessages(user, 'drafts')).filter((message) => message.subject === 'Weekly notes')
    assert.ok(row, 'the draft is in Drafts')
    const draft = await user.call('GET', `/mail/drafts/by-message/${row.id}`)
    assert.equal(draft.text, 'First point. Second point')
    await requestCompose(page, { mode: draft.mode, draft, accountId: draft.accountId })
    await page.getByTestId('compose-body').getByText('First point. Second point').waitFor()
    assert.equal(await subject.inputValue(), 'Weekly notes')
    // Reopened and closed untouched: no request.
    await dialog(page).getByRole('button', { name: 'Close' }).click()
    await dialog(page).waitFor({ state: 'detached' })
    assert.equal(drafts.length, 3)
  })

  browserTest(() => suite.browser, 'a draft keeps its files: closed without a question, continued from Drafts with the files attached', async (page) => {
    const user = await signedIn(page, 'compose-files')
    // A recipient of its own: other tests read what was mailed to theirs.
    await requestCompose(page, { to: [{ name: '', email: 'drew@people.test' }], subject: 'Floor plans' })
    await dialog(page).waitFor()
    const files = [
      { name: 'plan <ground>.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4 ground floor') },
      { name: 'фасад.png', mimeType: 'image/png', buffer: Buffer.from([137, 80, 78, 71, 1, 2, 3]) },
    ]
    await dialog(page).getByTestId('compose-files').setInputFiles(files)
    await dialog(page).getByTestId('compose-attachment').nth(1).waitFor()
    const saved = page.waitForResponse((reply) => /\/api\/v1\/mail\/drafts/.test(reply.url()) && reply.request().method() !== 'GET')
    await dialog(page).getByRole('button', { name: 'Close' }).click()
    assert.ok((await saved).status() < 300)
    await dialog(page).waitFor({ state: 'detached' })

    const [row] = (await folderMessages(user, 'drafts')).filter((message) => message.subject === 'Floor plans')
    assert.ok(row, 'the draft is in Drafts')
    await page.locator('.folder-row').filter({ hasText: 'Drafts' }).locator('.folder-main').click()
    await page.locator('[role="option"]').filter({ hasText: 'Floor plans' }).click()
    await page.getByTestId('continue-draft').click()
    await dialog(page).waitFor()
    assert.deepEqual(await dialog(page).getByTestId('compose-attachment').locator('.attachment-name').allInnerTexts(), files.map((file) => file.name))

    const sent = page.waitForResponse((reply) => reply.url().endsWith('/api/v1/mail/send'))
    await dialog(page).getByRole('button', { name: 'Send' }).first().click()
    assert.equal((await sent).status(), 201)
    const [copy] = (await folderMessages(user, 'sent')).filter((message) => message.subject === 'Floor plans')
    const full = (await user.call('GET', `/mail/messages/${copy!.id}`)) as { attachments: Array<{ filename: string; size: number }> }
    assert.deepEqual(full.attachments.map((file) => [file.filename, file.size]), files.map((file) => [file.name, file.buffer.length]))
    assert.deepEqual((await folderMessages(user, 'drafts')).filter((message) => message.subject === 'Floor plans'), [], 'the draft was used')
  })

  browserTest(() => suite.browser, 'after a failed save, Close saves again and closes once that save succeeds', async (page) => {
    const user = await signedIn(page, 'compose-resave')
    const drafts = countDrafts(page)
    await requestCompose(page, { to: [{ name: '', email: 'pat@people.test' }] })
    await dialog(page).waitFor()
    await suite.service.control('POST', '/faults', { path: '/api/v1/mail/drafts', method: 'POST', status: 503, code: 'unavailable', message: 'Try later' })
    await dialog(page).getByRole('textbox', { name: 'Subject' }).fill('Saved on the second try')
    // The automatic save meets the failure.
    await dialog(page).getByRole('alert').getByText('Could not save the draft. Please try again.').waitFor()
    await dialog(page).getByRole('button', { name: 'Close' }).click()
    await dialog(page).waitFor({ state: 'detached' })
    assert.equal(await page.getByTestId('prompt-confirm').count(), 0, 'nothing asked whether to close without saving')
    assert.deepEqual(drafts.map((request) => request.method()), ['POST', 'POST'])
    const saved = (await folderMessages(user, 'drafts')).filter((message) => message.subject === 'Saved on the second try')
    assert.equal(saved.length, 1)
  })

  browserTest(() => suite.browser, 'a send refused because its draft is gone goes out again still in the thread', async (page) => {
    const user = await signedIn(page, 'compose-thread')
    const message = await deliver(suite.service, user, { from: { name: 'Jordan', email: 'jordan@people.test' }, subject: `Plans ${Date.now()}` })
    await requestCompose(page, { mode: 'reply', replyTo: message, accountId: user.accountId })
    await dialog(page).getByRole('heading', { name: 'Reply' }).waitFor()
    await page.keyboard.type('Sounds good')
    await dialog(page).getByText('Draft saved').waitFor()
    const sends: Array<Record<string, unknown>> = []
    page.on('request', (request) => {
      if (request.method() === 'POST' && new URL(request.url()).pathname === '/api/v1/mail/send') sends.push(request.postDataJSON() as Record<string, unknown>)
    })
    await suite.service.control('POST', '/faults', { path: '/api/v1/mail/send', method: 'POST', status: 404, code: 'not_found', message: 'Draft not found' })
    await page.keyboard.press('Control+Enter')
    await dialog(page).waitFor({ state: 'detached' })
    assert.equal(sends.length, 2)
    assert.equal(typeof sends[0]!.draftId, 'string')
    assert.deepEqual([sends[1]!.replyTo, 'draftId' in sends[1]!], [message.id, false])
    const [sent] = (await folderMessages(user, 'sent')).filter((row) => row.subject === `Re: ${String(message.subject)}`)
    assert.ok(sent, 'the reply is in Sent')
    assert.equal(sent.threadId, message.threadId)
  })

  browserTest(() => suite.browser, 'shortcut hints name the Linux key, chip buttons stay out of the tab order, the round Send says it is sending', async (page) => {
    await signedIn(page, 'compose-keys')
    await requestCompose(page, { to: [{ name: '', email: 'keys@people.test' }], subject: 'Keys' })
    await dialog(page).waitFor()
    assert.equal(await dialog(page).locator('.shortcut-hint').innerText(), 'Ctrl+↵')
    const titles = await Promise.all(['Bold', 'Italic', 'Underline'].map((name) => dialog(page).getByRole('button', { name, exact: true }).getAttribute('title')))
    assert.deepEqual(titles, ['Bold (Ctrl+B)', 'Italic (Ctrl+I)', 'Underline (Ctrl+U)'])

    // Backward from the To row the focus skips the chip's remove button.
    await dialog(page).getByRole('combobox', { name: 'To', exact: true }).focus()
    await page.keyboard.press('Shift+Tab')
    assert.notEqual(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Remove keys@people.test')

    await page.setViewportSize({ width: 600, height: 800 })
    await suite.service.control('POST', '/faults', { path: '/api/v1/mail/send', method: 'POST', mode: 'hold' })
    try {
      const round = dialog(page).locator('.send-round')
      assert.equal(await round.getAttribute('aria-label'), 'Send')
      await round.click()
      await suite.service.control('GET', '/held?min=1')
      await dialog(page).getByRole('button', { name: 'Sending…' }).waitFor()
      assert.equal(await round.getAttribute('aria-label'), 'Sending…')
      await suite.service.control('POST', '/held/release', { action: 'apply' })
      await dialog(page).waitFor({ state: 'detached' })
    } finally {
      // Nothing held or waiting to be held may reach the next test's send.
      await suite.service.control('DELETE', '/faults')
      await suite.service.control('POST', '/held/release', { action: 'apply' })
    }
  })

  browserTest(() => suite.browser, 'a refused send keeps the dialog with everything typed, and fields are read-only while sending', async (page) => {
    await signedIn(page, 'compose-refused')
    await requestCompose(page, { to: [{ name: '', email: 'nobody@bounce.test' }], subject: 'Bounce me', text: 'Body kept' })
    await dialog(page).waitFor()
    await suite.service.control('POST', '/faults', { path: '/api/v1/mail/send', method: 'POST', mode: 'delay', delayMs: 600 })
    await page.keyboard.press('Control+Enter')
    await dialog(page).getByRole('button', { name: 'Sending…' }).waitFor()
    assert.equal(await dialog(page).getByRole('textbox', { name: 'Subject' }).getAttribute('readonly'), '')
    assert.equal(await page.getByTestId('compose-body').getAttribute('contenteditable'), 'false')
    await dialog(page).getByRole('alert').getByText("Couldn't send: 550 5.1.1 nobody@bounce.test: mailbox unavailable").waitFor()
    assert.equal(await page.getByTestId('compose-body').getAttribute('contenteditable'), 'true')

    await suite.service.control('POST', '/faults', {
      path: '/api/v1/mail/send',
      method: 'POST',
      status: 400,
      code: 'invalid_recipient',
      message: 'nobody@bounce.test',
    })
    await dialog(page).getByRole('button', { name: 'Send', exact: true }).last().click()
    await dialog(page).getByRole('alert').getByText('Invalid address: nobody@bounce.test').waitFor()
    assert.equal(await dialog(page).getByRole('textbox', { name: 'Subject' }).inputValue(), 'Bounce me')
    await page.getByTestId('compose-body').getByText('Body kept').waitFor()
    assert.deepEqual(await chips(page, 'To').allInnerTexts(), ['nobody@bounce.test'])
  })

  browserTest(() => suite.browser, 'recipient chips from typing, pasting and suggestions; typed text goes with Send', async (page) => {
    const user = await signedIn(page, 'compose-chips')
    await deliver(suite.service, user, { from: { name: 'Jordan Quill', email: 'jordan.quill@people.test' }, subject: 'Contact' })
    // The sidebar's "New message" button.
    await page.getByRole('button', { name: 'New message' }).first().click()
    await dialog(page).waitFor()
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'To')

    await typeInto(page, 'To', '"Ann Lee" <ann@people.test>, bob@people.test;')
    await chips(page, 'To').nth(1).waitFor()
    assert.deepEqual(await chips(page, 'To').allInnerTexts(), ['Ann Lee', 'bob@people.test'])
    // Enter after a word without "@" leaves it in the input.
    const to = dialog(page).getByRole('combobox', { name: 'To', exact: true })
    await to.pressSequentially('word')
    await to.press('Enter')
    assert.equal(await to.inputValue(), 'word')
    await to.fill('')

    // A pasted list: the quoted comma stays in the name, the piece that is no address stays typed.
    await to.evaluate((input) => {
      const data = new DataTransfer()
      data.setData('text/plain', '"Smith, John" <john@people.test>, not-an-address, BOB@people.test')
      input.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }))
    })
    await chips(page, 'To').nth(2).waitFor()
    assert.deepEqual(await chips(page, 'To').allInnerTexts(), ['Ann Lee', 'bob@people.test', 'Smith, John'])
    assert.equal(await to.inputValue(), 'not-an-address')
    await to.fill('')

    // Suggestions from the service; Escape closes the list, not the composer.
    await to.pressSequentially('jord')
    const option = dialog(page).getByRole('option', { name: /Jordan Quill/ })
    await option.waitFor()
    await to.press('Escape')
    await option.waitFor({ state: 'hidden' })
    assert.equal(await dialog(page).count(), 1)
    await to.pressSequentially('a')
    await option.waitFor()
    await to.press('Enter')
    await chips(page, 'To').nth(3).waitFor()
    assert.equal(await chips(page, 'To').nth(3).innerText(), 'Jordan Quill')

    // A chip's remove button removes that chip; from the keyboard Backspace in the empty input
    // removes the last chip.
    await dialog(page).getByRole('button', { name: 'Remove bob@people.test' }).click()
    assert.deepEqual(await chips(page, 'To').allInnerTexts(), ['Ann Lee', 'Smith, John', 'Jordan Quill'])
    await to.press('Backspace')
    assert.deepEqual(await chips(page, 'To').allInnerTexts(), ['Ann Lee', 'Smith, John'])

    // An address still being typed in Cc goes with ⌘↵; invalid text stops the send.
    await dialog(page).getByRole('button', { name: 'Cc/Bcc' }).click()
    await typeInto(page, 'Cc', 'cc-typed@people.test')
    await dialog(page).getByRole('textbox', { name: 'Subject' }).fill('Typed recipients')
    await typeInto(page, 'Bcc', 'half@')
    await page.keyboard.press('Control+Enter')
    await dialog(page).getByRole('alert').getByText('Invalid address: half@').waitFor()
    await dialog(page).getByRole('combobox', { name: 'Bcc', exact: true }).fill('')
    await page.keyboard.press('Control+Enter')
    await dialog(page).waitFor({ state: 'detached' })
    const [mail] = await outbox('cc-typed@people.test')
    assert.equal(mail?.subject, 'Typed recipients')
  })

  browserTest(() => suite.browser, 'HTML pasted from a hostile page is sanitised in the editor and in what is saved', async (page) => {
    const user = await signedIn(page, 'compose-paste')
    const dialogs: string[] = []
    page.on('dialog', (box) => {
      dialogs.push(box.message())
      void box.dismiss()
    })
    await requestCompose(page, { to: [{ name: '', email: 'pat@people.test' }], subject: 'Pasted' })
    const body = page.getByTestId('compose-body')
    await body.waitFor()
    await body.click()
    await body.evaluate((region) => {
      const data = new DataTransfer()
      data.setData(
        'text/html',
        '<meta charset="utf-8"><style>*{display:none}</style><div style="color:red" onclick="alert(1)">Kept <b>bold</b></div>' +
          '<img src=x onerror="alert(2)"><a href="javascript:alert(3)">bad link</a><a href="https://ok.example/">good link</a>' +
          '<script>alert(4)</script><iframe src="https://evil.invalid/"></iframe><svg onload="alert(5)"></svg>',
      )
      region.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }))
    })
    await body.getByText('good link').waitFor()
    const html = await body.innerHTML()
    assert.doesNotMatch(html, /onclick|onerror|onload|javascript:|<script|<iframe|<svg|<style|style=/i)
    assert.match(html, /<b>bold<\/b>/)
    await dialog(page).getByRole('button', { name: 'Close' }).click()
    await dialog(page).waitFor({ state: 'detached' })
    const [row] = (await folderMessages(user, 'drafts')).filter((message) => message.subject === 'Pasted')
    assert.ok(row)
    const draft = await user.call('GET', `/mail/drafts/by-message/${row.id}`)
    assert.doesNotMatch(String(draft.html), /onclick|onerror|javascript:|<script|style=/i)
    assert.match(String(draft.html), /<a href="https:\/\/ok\.example\/">good link<\/a>/)
    assert.deepEqual(dialogs, [])
  })

  browserTest(() => suite.browser, 'links go through the prompt, unsafe ones are refused; a pasted image is inline', async (page) => {
    await signedIn(page, 'compose-editor')
    await requestCompose(page, { to: [{ name: '', email: 'pat@people.test' }] })
    const body = page.getByTestId('compose-body')
    await body.waitFor()
    await body.click()
    const prompt = page.getByRole('dialog', { name: 'Link address' })
    const linkButton = dialog(page).getByRole('button', { name: 'Link', exact: true })

    await linkButton.click()
    await prompt.waitFor()
    await prompt.getByRole('textbox', { name: 'URL' }).fill('javascript:alert(1)')
    await prompt.getByRole('button', { name: 'Save' }).click()
    await page.getByTestId('toast').getByText('Use an https://, http:// or mailto: link.').waitFor()
    assert.equal(await body.locator('a').count(), 0)

    await linkButton.click()
    await prompt.getByRole('textbox', { name: 'URL' }).fill('  https://example.com/a?b=1&c="2"  ')
    await prompt.getByRole('button', { name: 'Save' }).click()
    await body.locator('a').waitFor()
    assert.equal(await body.locator('a').getAttribute('href'), 'https://example.com/a?b=1&c="2"')
    assert.equal(await body.locator('a').innerText(), 'https://example.com/a?b=1&c="2"')

    await body.evaluate(async (region) => {
      const png = Uint8Array.from(atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=='), (c) => c.charCodeAt(0))
      const data = new DataTransfer()
      data.items.add(new File([png], 'shot.png', { type: 'image/png' }))
      region.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }))
    })
    await body.locator('img[src^="data:image/png;base64,"]').waitFor({ state: 'attached' })
  })

  browserTest(() => suite.browser, 'a draft deleted on another device: what is typed is saved anew and can still be sent', async (page) => {
    const user = await signedIn(page, 'compose-vanished')
    const saved = await user.call('POST', '/mail/drafts', {
      accountId: user.accountId,
      mode: 'new',
      to: [{ name: '', email: 'pat@people.test' }],
      cc: [],
      bcc: [],
      subject: 'Vanishing',
      text: 'Start',
      html: '<div>Start</div>',
    })
    const draft = await user.call('GET', `/mail/drafts/by-message/${String(saved.messageId)}`)
    await requestCompose(page, { mode: 'new', draft, accountId: user.accountId })
    await page.getByTestId('compose-body').getByText('Start').waitFor()
    // Another device discards it.
    await user.call('DELETE', `/mail/drafts/${String(saved.id)}`)

    const saving = page.waitForResponse((reply) => /\/mail\/drafts(\/|$)/.test(reply.url()) && reply.request().method() !== 'GET')
    await page.getByTestId('compose-body').click()
    await page.keyboard.press('End')
    await page.keyboard.type(' and more')
    await saving
    await dialog(page).getByText('Draft saved').waitFor()
    const [row] = (await folderMessages(user, 'drafts')).filter((message) => message.subject === 'Vanishing')
    assert.ok(row, 'the typed text is a draft again')
    assert.equal((await user.call('GET', `/mail/drafts/by-message/${row.id}`)).text, 'Start and more')

    await user.call('DELETE', `/mail/drafts/${String((await user.call('GET', `/mail/drafts/by-message/${row.id}`)).id)}`)
    await page.keyboard.press('Control+Enter')
    await dialog(page).waitFor({ state: 'detached' })
    const [mail] = await outbox('pat@people.test')
    assert.equal(mail?.subject, 'Vanishing')
  })

  browserTest(() => suite.browser, 'a suggestion reply that arrives after further typing is ignored', async (page) => {
    const user = await signedIn(page, 'compose-stale')
    await deliver(suite.service, user, { from: { name: 'Jordan Quill', email: 'jordan.quill@people.test' }, subject: 'Contact' })
    await requestCompose(page, {})
    await dialog(page).waitFor()
    await suite.service.control('POST', '/faults', { path: '/api/v1/mail/contacts', method: 'GET', mode: 'delay', delayMs: 1500 })
    const to = dialog(page).getByRole('combobox', { name: 'To', exact: true })
    const slow = page.waitForResponse((reply) => reply.url().includes('/mail/contacts?q=jor&'))
    const fresh = page.waitForResponse((reply) => reply.url().includes('/mail/contacts?q=jorzz&'))
    await to.pressSequentially('jor')
    await page.waitForRequest((request) => request.url().includes('/mail/contacts?q=jor&'))
    await to.pressSequentially('zz')
    await fresh
    const late = await slow
    assert.equal(((await late.json()) as unknown[]).length, 1, 'the late reply did hold a suggestion')
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))))
    assert.equal(await dialog(page).getByRole('option').count(), 0)
    assert.equal(await to.getAttribute('aria-expanded'), 'false')
  })
})
