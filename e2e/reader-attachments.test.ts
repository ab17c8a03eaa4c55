// What a message carries besides its text: pictures inside the body (by content id), pictures and
// PDF files in the preview, and files saved with exactly the bytes the service holds.
import assert from 'node:assert/strict'
import { readFile } from 'node:fs/promises'
import { before, describe } from 'node:test'
import type { Page } from 'playwright-core'
import { serviceCall } from './support/accounts.ts'
import { browserTest, withServiceAndBrowser } from './support/browser.ts'
import { everyByte, pdf, png } from './support/pictures.ts'
import { deliver, mailboxUser, openMail, type MailboxUser } from './support/readerMail.ts'
import { OPEN_MESSAGE } from './support/readerProbe.ts'
import { remoteContent, type RemoteContent } from './support/remoteContent.ts'

async function show(page: Page, id: string, subject: string): Promise<void> {
  const opened = await page.evaluate(`(${OPEN_MESSAGE})(${JSON.stringify({ id, subject, timeoutMs: 10_000 })})`)
  assert.deepEqual(opened, { ok: true })
}

/** The bytes of one part as the service holds them. */
async function partBytes(url: string, user: MailboxUser, messageId: string, filename: string): Promise<Buffer> {
  const message = await serviceCall(url, 'GET', `/mail/messages/${messageId}`, undefined, user.token)
  const part = (message.attachments as { part: string; filename: string }[]).find((entry) => entry.filename === filename)
  assert.ok(part, `the service lists ${filename}`)
  const reply = await fetch(`${url}/api/v1/mail/messages/${messageId}/parts/${part.part}`, { headers: { Authorization: `Bearer ${user.token}` } })
  assert.equal(reply.status, 200)
  return Buffer.from(await reply.arrayBuffer())
}

/** What an object URL of the page holds now, or null once it has been revoked. */
function objectUrlContent(page: Page, url: string): Promise<{ type: string; bytes: number[] } | null> {
  return page.evaluate(async (address) => {
    try {
      const blob = await (await fetch(address)).blob()
      return { type: blob.type, bytes: Array.from(new Uint8Array(await blob.arrayBuffer())) }
    } catch {
      return null
    }
  }, url)
}

/** Saves the file the page downloads while `action` runs; answers its suggested name and bytes. */
async function download(page: Page, action: () => Promise<void>): Promise<{ name: string; bytes: Buffer }> {
  const [file] = await Promise.all([page.waitForEvent('download'), action()])
  const path = await file.path()
  return { name: file.suggestedFilename(), bytes: await readFile(path) }
}

const frameImage = (page: Page, selector: string) =>
  page.waitForFunction((css) => {
    const frame = document.querySelector<HTMLIFrameElement>('[data-testid="message-frame"]')
    const image = frame?.contentDocument?.querySelector<HTMLImageElement>(css)
    return image && image.complete && image.naturalWidth > 0 ? { src: image.src, width: image.naturalWidth, height: image.naturalHeight } : null
  }, selector)

describe('attachments in the reader', () => {
  const suite = withServiceAndBrowser()
  let remote: RemoteContent
  before(async () => {
    remote = await remoteContent(suite.service)
  })

  browserTest(() => suite.browser, 'an inline picture shows from its part without the remote-images notice, and is let go when the message closes', async (page) => {
    const user = await mailboxUser(suite.service, 'inline-image')
    const logo = png(7, 5)
    const inline = await deliver(suite.service, user, {
      subject: 'With a logo',
      html: '<p>Our logo:</p><img id="logo" src="cid:logo@example.org" alt="logo"><p>Bye</p>',
      attachments: [{ filename: 'logo.png', contentType: 'image/png', base64: logo.toString('base64'), inline: true, contentId: 'logo@example.org' }],
    })
    const plain = await deliver(suite.service, user, { subject: 'Plain one', text: 'Nothing to see.' })
    await remote.clear()
    await openMail(page, suite.service, user, '/mail')
    await show(page, inline.id, 'With a logo')

    const shown = (await (await frameImage(page, '#logo')).jsonValue())!
    assert.deepEqual({ width: shown.width, height: shown.height }, { width: 7, height: 5 })
    assert.match(shown.src, /^blob:/)
    const held = await objectUrlContent(page, shown.src)
    assert.deepEqual(held && Buffer.from(held.bytes), logo, 'the picture is the part itself')
    assert.equal(await page.getByTestId('images-notice').count(), 0)
    // An inline part is part of the body, not a file to open.
    assert.equal(await page.getByTestId('attachment').count(), 0)

    // Another message: the picture's object URL is revoked.
    await show(page, plain.id, 'Plain one')
    assert.equal(await objectUrlContent(page, shown.src), null)

    // Back to it, then closing the reader altogether lets its new object URL go as well.
    await show(page, inline.id, 'With a logo')
    const again = (await (await frameImage(page, '#logo')).jsonValue())!
    assert.notEqual(again.src, shown.src)
    await page.evaluate(() => (window as unknown as { __pelimoOpenLink: (link: string) => void }).__pelimoOpenLink('/mail/inbox'))
    await page.getByTestId('message-frame').waitFor({ state: 'detached' })
    assert.equal(await objectUrlContent(page, again.src), null)
    assert.deepEqual(await remote.hits(), [], 'nothing was asked of a remote server')
  })

  browserTest(() => suite.browser, 'a picture and PDF files open in the preview, and the preview saves their exact bytes', async (page) => {
    const user = await mailboxUser(suite.service, 'preview')
    const picture = png(40, 30)
    const report = pdf('Quarterly report')
    const scan = pdf('Scanned page')
    const row = await deliver(suite.service, user, {
      subject: 'Files to look at',
      text: 'See the attached files.',
      attachments: [
        { filename: 'photo.png', contentType: 'image/png', base64: picture.toString('base64') },
        { filename: 'report.pdf', contentType: 'application/pdf', base64: report.toString('base64') },
        // A PDF that only its name tells: it opens as a PDF, and its button keeps the plain file icon.
        { filename: 'SCAN_0042.PDF', contentType: 'application/octet-stream', base64: scan.toString('base64') },
      ],
    })
    await openMail(page, suite.service, user, '/mail')
    await show(page, row.id, 'Files to look at')
    const preview = page.getByTestId('attachment-preview')
    const button = (name: string) => page.getByTestId('attachment').filter({ hasText: name })

    // The picture: shown at its own size, from the part's bytes.
    await button('photo.png').click()
    await preview.getByRole('heading', { name: 'photo.png' }).waitFor()
    const image = preview.locator('img')
    await page.waitForFunction(() => {
      const shown = document.querySelector<HTMLImageElement>('[data-testid="attachment-preview"] img')
      return shown !== null && shown.complete && shown.naturalWidth > 0
    })
    assert.deepEqual(await image.evaluate((shown: HTMLImageElement) => [shown.naturalWidth, shown.naturalHeight]), [40, 30])
    const pictureUrl = (await image.getAttribute('src'))!
    const saved = await download(page, () => preview.getByRole('button', { name: 'Download' }).click())
    assert.equal(saved.name, 'photo.png')
    assert.deepEqual(saved.bytes, await partBytes(suite.service.url, user, row.id, 'photo.png'))
    assert.deepEqual(saved.bytes, picture)
    await preview.getByRole('button', { name: 'Close' }).click()
    await preview.waitFor({ state: 'detached' })
    assert.equal(await objectUrlContent(page, pictureUrl), null, 'closing the preview lets the picture go')

    // Both PDF files: embedded as PDF documents holding the part's bytes.
    for (const [name, bytes] of [['report.pdf', report], ['SCAN_0042.PDF', scan]] as const) {
      await button(name).click()
      await preview.getByRole('heading', { name }).waitFor()
      const embedded = preview.getByTestId('preview-pdf')
      await embedded.waitFor()
      const held = await objectUrlContent(page, (await embedded.getAttribute('src'))!)
      assert.equal(held?.type, 'application/pdf', `${name} is shown as a PDF`)
      assert.deepEqual(Buffer.from(held.bytes), bytes)
      const file = await download(page, () => preview.getByRole('button', { name: 'Download' }).click())
      assert.deepEqual([file.name, file.bytes], [name, await partBytes(suite.service.url, user, row.id, name)])
      await page.keyboard.press('Escape')
      await preview.waitFor({ state: 'detached' })
    }
    assert.deepEqual(
      await page.getByTestId('attachment').evaluateAll((all) => all.map((entry) => entry.querySelector('[data-icon]')?.getAttribute('data-icon'))),
      ['image', 'pdf', 'file'],
    )
  })

  browserTest(() => suite.browser, 'any other file downloads at once with the bytes the service holds, under a name without folders', async (page) => {
    const user = await mailboxUser(suite.service, 'download')
    const bytes = everyByte()
    const row = await deliver(suite.service, user, {
      subject: 'Raw data',
      text: 'Data attached.',
      attachments: [{ filename: '../../.config/autostart/data.bin', contentType: 'application/octet-stream', base64: bytes.toString('base64') }],
    })
    await openMail(page, suite.service, user, '/mail')
    await show(page, row.id, 'Raw data')
    const file = await download(page, () => page.getByTestId('attachment').filter({ hasText: 'data.bin' }).click())
    assert.deepEqual(file.bytes, await partBytes(suite.service.url, user, row.id, '../../.config/autostart/data.bin'))
    assert.deepEqual(file.bytes, bytes)
    assert.doesNotMatch(file.name, /[/\\]/, `saved as ${file.name}`)
    assert.equal(await page.getByTestId('attachment-preview').count(), 0, 'no preview for a file it cannot show')
    // The button is usable again once the file is saved.
    await page.getByTestId('attachment').filter({ hasText: 'data.bin' }).and(page.locator(':enabled')).waitFor()
  })
})
