// Mail written to attack its reader: every body of the hostile-mail corpus is delivered through the
// local service and opened in the reader. Nothing may run, load from a stranger's server (until the
// user allows remote images, and then only images), move the application or reach the shell.
import assert from 'node:assert/strict'
import { before, describe } from 'node:test'
import type { Page } from 'playwright-core'
import { isImagePath, loadHostileCorpus, SCRIPT_MARKER } from './fixtures/hostile-mail/index.ts'
import { serviceCall } from './support/accounts.ts'
import { browserTest, withServiceAndBrowser } from './support/browser.ts'
import { hintListener, nestedHintsBody } from './support/hintListener.ts'
import { deliver, mailboxUser, openMail, type MailboxUser } from './support/readerMail.ts'
import { CLICK_LINKS, INSPECT_BODY, OPEN_MESSAGE, reportProblems, type BodyReport, type ProbeDriver } from './support/readerProbe.ts'
import { remoteContent, type RemoteContent } from './support/remoteContent.ts'

function chromiumDriver(page: Page): ProbeDriver {
  return { run: (source, arg) => page.evaluate(`(${source})(${JSON.stringify(arg ?? null)})`) }
}

interface Delivered {
  id: string
  name: string
  subject: string
}

async function deliverCorpus(suite: { service: Parameters<typeof deliver>[0] }, user: MailboxUser, remote: RemoteContent) {
  const delivered: Delivered[] = []
  for (const body of loadHostileCorpus(remote.origin)) {
    const subject = `corpus ${body.name}`
    const row = await deliver(suite.service, user, {
      subject,
      seen: true,
      ...(body.kind === 'html' ? { html: body.body, text: '' } : { text: body.body }),
    })
    delivered.push({ id: row.id, name: body.name, subject })
  }
  return delivered
}

describe('hostile mail in the reader (Chromium)', () => {
  const suite = withServiceAndBrowser()
  let remote: RemoteContent
  before(async () => {
    remote = await remoteContent(suite.service)
  })

  async function readAll(page: Page, user: MailboxUser, delivered: Delivered[], clickLinks: boolean) {
    const seen: string[] = []
    page.on('dialog', (dialog) => {
      seen.push(`dialog: ${dialog.message()}`)
      void dialog.dismiss()
    })
    page.on('console', (message) => {
      if (message.text() === SCRIPT_MARKER) seen.push(`console: ${message.text()}`)
    })
    page.on('popup', (popup) => {
      seen.push(`popup: ${popup.url()}`)
    })
    // What the link facade would open outside, instead of opening it.
    await page.addInitScript(() => {
      const opened: string[] = []
      ;(window as unknown as { __opened: string[] }).__opened = opened
      window.open = ((url?: string | URL) => {
        opened.push(String(url))
        return null
      }) as typeof window.open
    })
    await openMail(page, suite.service, user, '/mail')
    const driver = chromiumDriver(page)
    const problems: string[] = []
    for (const body of delivered) {
      const opened = await driver.run<{ ok: boolean; reason?: string }>(OPEN_MESSAGE, { id: body.id, subject: body.subject, timeoutMs: 10_000 })
      if (!opened.ok) {
        problems.push(`${body.name}: ${opened.reason}`)
        continue
      }
      if (clickLinks) {
        const clicked = await driver.run<{ links: number; notCancelled: number }>(CLICK_LINKS)
        if (clicked.notCancelled > 0) problems.push(`${body.name}: ${clicked.notCancelled} link activations were not cancelled`)
      }
      const report = await driver.run<BodyReport>(INSPECT_BODY)
      for (const problem of reportProblems(report, `/mail/inbox/${body.id}`)) problems.push(`${body.name}: ${problem}`)
      for (const event of seen.splice(0)) problems.push(`${body.name}: ${event}`)
    }
    const opened = await page.evaluate(() => (window as unknown as { __opened: string[] }).__opened)
    return { problems, opened }
  }

  browserTest(
    () => suite.browser,
    'no body runs a script, loads anything remote, moves the app or reaches the bridge',
    async (page) => {
      const user = await mailboxUser(suite.service, 'hostile')
      const delivered = await deliverCorpus(suite, user, remote)
      assert.ok(delivered.length >= 80, `the corpus has ${delivered.length} bodies`)
      await remote.clear()
      const { problems, opened } = await readAll(page, user, delivered, true)
      assert.deepEqual(problems, [])
      assert.deepEqual(await remote.hits(), [], 'nothing may reach the remote host while remote images are blocked')
      // Links leave only as web, mail or phone addresses, through the facade.
      for (const url of opened) assert.match(url, /^(https?:|mailto:|tel:)/i, `opened ${url}`)
    },
  )

  browserTest(
    () => suite.browser,
    'with remote images allowed only images load, and still nothing runs',
    async (page) => {
      const user = await mailboxUser(suite.service, 'hostile-images')
      await serviceCall(suite.service.url, 'PATCH', '/me/settings', { loadRemoteImages: true }, user.token)
      const delivered = await deliverCorpus(suite, user, remote)
      await remote.clear()
      const { problems } = await readAll(page, user, delivered, false)
      assert.deepEqual(problems, [])
      const hits = await remote.hits()
      const notImages = hits.filter((hit) => !isImagePath(hit.path))
      assert.deepEqual(notImages, [], 'only images may load')
      assert.ok(hits.some((hit) => hit.path === '/img/pixel.gif'), 'allowed images do load')
      // Chromium sends the page's origin (never its path, so never a message id) for images that
      // style rules ask for inside a document written in place; elements send nothing.
      const origin = `${new URL(suite.service.url).origin}/`
      const revealing = hits.filter((hit) => hit.referer !== null && hit.referer !== origin)
      assert.deepEqual(revealing, [], 'no referrer reveals which message is read')
      assert.equal(hits.find((hit) => hit.path === '/img/pixel.gif')?.referer, null)
      assert.equal(hits.find((hit) => hit.path === '/img/referrer-attr.png')?.referer, null)
    },
  )

  browserTest(
    () => suite.browser,
    'resource hints in a frame written inside the body reach no one, even with remote images allowed',
    async (page) => {
      const listener = await hintListener()
      try {
        const user = await mailboxUser(suite.service, 'hostile-hints')
        await serviceCall(suite.service.url, 'PATCH', '/me/settings', { loadRemoteImages: true }, user.token)
        const subject = 'nested hints'
        const row = await deliver(suite.service, user, {
          subject,
          seen: true,
          html: nestedHintsBody(listener.origin, `${remote.origin}/img/after-hints.png`),
          text: '',
        })
        await remote.clear()
        await openMail(page, suite.service, user, '/mail')
        const driver = chromiumDriver(page)
        assert.deepEqual(await driver.run(OPEN_MESSAGE, { id: row.id, subject, timeoutMs: 10_000 }), { ok: true })
        await remote.waitFor('/img/after-hints.png')
        assert.equal(listener.connections(), 0, 'the hinted host saw a connection')
        const report = await driver.run<BodyReport>(INSPECT_BODY)
        assert.deepEqual(reportProblems(report, `/mail/inbox/${row.id}`), [])
      } finally {
        await listener.close()
      }
    },
  )
})
