// The message reader as a user meets it: conversations, remote images on request, links in bodies,
// frames that fit their content.
import assert from 'node:assert/strict'
import { before, describe } from 'node:test'
import type { Page } from 'playwright-core'
import { serviceCall } from './support/accounts.ts'
import { browserTest, withServiceAndBrowser } from './support/browser.ts'
import { deliver, mailboxUser, openMail } from './support/readerMail.ts'
import { OPEN_MESSAGE } from './support/readerProbe.ts'
import { remoteContent, type RemoteContent } from './support/remoteContent.ts'

/** Opens a message through the app's link handler and waits until its body is shown and attached. */
async function show(page: Page, id: string, subject: string): Promise<void> {
  const opened = await page.evaluate(`(${OPEN_MESSAGE})(${JSON.stringify({ id, subject, timeoutMs: 10_000 })})`)
  assert.deepEqual(opened, { ok: true })
}

const frameHeight = (page: Page) => page.getByTestId('message-frame').first().evaluate((frame) => frame.getBoundingClientRect().height)

interface Settling {
  settled: boolean
  /** Each height the frame took, in order, from the call on. */
  heights: number[]
  /** Bottom of the body's element with the id "end", when there is one. */
  end: number | null
}

/**
 * Follows the body frame's height animation frame by animation frame until it has kept one height
 * for `quiet` frames (and the picture `loaded` names, if any, has loaded), for at most `limit`
 * frames. Written as source: it runs in the page as it stands.
 */
const SETTLE = `async ({ quiet, limit, loaded }) => {
  const frame = () => document.querySelector('[data-testid="message-frame"]')
  const ready = () => {
    if (!loaded) return true
    const image = frame().contentDocument && frame().contentDocument.querySelector(loaded)
    return !!image && image.complete && image.naturalWidth > 0
  }
  const heights = []
  let still = 0
  for (let i = 0; i < limit; i++) {
    const now = frame().getBoundingClientRect().height
    if (heights[heights.length - 1] === now) still += 1
    else {
      heights.push(now)
      still = 0
    }
    if (still >= quiet && ready()) break
    await new Promise((resolve) => requestAnimationFrame(resolve))
  }
  const end = frame().contentDocument.getElementById('end')
  return { settled: still >= quiet && ready(), heights, end: end ? Math.ceil(end.getBoundingClientRect().bottom) : null }
}`

const settle = (page: Page, loaded?: string): Promise<Settling> =>
  page.evaluate(`(${SETTLE})(${JSON.stringify({ quiet: 30, limit: 900, loaded: loaded ?? null })})`)

describe('the message reader', () => {
  const suite = withServiceAndBrowser()
  let remote: RemoteContent
  before(async () => {
    remote = await remoteContent(suite.service)
  })

  browserTest(() => suite.browser, 'opening a conversation shows all its messages and marks them read', async (page) => {
    const user = await mailboxUser(suite.service, 'conversation')
    const first = await deliver(suite.service, user, { subject: 'Trip plan', text: 'First: shall we go?', date: '2026-03-01T10:00:00Z' })
    const second = await deliver(suite.service, user, { subject: 'Re: Trip plan', text: 'Second: yes!', threadId: first.threadId, date: '2026-03-01T11:00:00Z' })
    const third = await deliver(suite.service, user, { subject: 'Re: Trip plan', text: 'Third: booked.', threadId: first.threadId, date: '2026-03-01T12:00:00Z' })
    await openMail(page, suite.service, user, `/mail/inbox/${third.id}`)

    const cards = page.getByTestId('conversation-message')
    await page.getByText('3 messages in conversation').waitFor()
    assert.equal(await cards.count(), 3)
    // All three arrived unread, so all three open with their bodies.
    for (const text of ['First: shall we go?', 'Second: yes!', 'Third: booked.']) {
      await page.frameLocator(`[data-testid="conversation-message"] iframe >> nth=${['First', 'Second', 'Third'].indexOf(text.split(':')[0]!)}`).getByText(text).waitFor()
    }
    // The service ends with every message of the conversation read.
    for (const id of [first.id, second.id, third.id]) {
      for (;;) {
        const message = await serviceCall(suite.service.url, 'GET', `/mail/messages/${id}`, undefined, user.token)
        if (message.seen === true) break
        await page.waitForResponse((response) => response.url().includes('/mail/messages/actions'), { timeout: 10_000 }).catch(() => undefined)
      }
    }

    // "Collapse all" keeps the newest open; "Expand all" opens the others again.
    await page.getByTestId('toggle-all').click()
    await page.locator('[data-testid="conversation-message"][data-expanded="true"]').first().waitFor()
    assert.deepEqual(
      await cards.evaluateAll((all) => all.map((card) => card.getAttribute('data-expanded'))),
      ['false', 'false', 'true'],
    )
    await page.getByRole('button', { name: 'Expand all' }).click()
    await page.locator('[data-testid="conversation-message"][data-expanded="false"]').waitFor({ state: 'detached' })
  })

  browserTest(() => suite.browser, 'remote images wait for consent, then load and the frame grows; the next message blocks again', async (page) => {
    const user = await mailboxUser(suite.service, 'remote-images')
    const tall = await deliver(suite.service, user, {
      subject: 'Big picture',
      // The remote server answers a 1×1 picture: shown 600 px wide, it is 600 px tall.
      html: `<p>Look:</p><img src="${remote.origin}/img/tall.png" style="width:600px" alt="tall">`,
    })
    const other = await deliver(suite.service, user, {
      subject: 'Another picture',
      html: `<p>Also:</p><img src="${remote.origin}/img/other.png" alt="other">`,
    })
    await remote.clear()
    await openMail(page, suite.service, user, '/mail')
    await show(page, tall.id, 'Big picture')
    await page.getByTestId('images-notice').waitFor()
    const before = await frameHeight(page)
    assert.ok(before < 300, `the frame fits the text only (${before}px)`)
    assert.deepEqual(await remote.hits(), [])

    const growing = settle(page, 'img')
    await page.getByRole('button', { name: 'Load remote images' }).click()
    await remote.waitFor('/img/tall.png')
    const grown = await growing
    // One step from the text's height to the picture's, and then no more.
    assert.equal(grown.settled, true, `the frame kept changing: ${grown.heights.join(', ')}`)
    assert.equal(grown.heights.length, 2, `the frame grew in steps: ${grown.heights.join(', ')}`)
    assert.equal(grown.heights[0], before)
    assert.ok(grown.heights[1]! > 600, `the frame holds the 600 px picture (${grown.heights[1]}px)`)
    await page.getByTestId('images-notice').waitFor({ state: 'detached' })

    await show(page, other.id, 'Another picture')
    await page.getByTestId('images-notice').waitFor()
    assert.equal((await remote.hits()).some((hit) => hit.path === '/img/other.png'), false)
  })

  // Newsletter boilerplate sizes the body by the window; in a frame sized by its body that would
  // grow the frame for ever.
  const SELF_SIZED: { name: string; html: string; fits: boolean }[] = [
    { name: 'html and body of 100% height', html: '<style>html,body{height:100%}</style><p>Hello</p><p id="end">Bye</p>', fits: true },
    { name: 'a body of min-height 100vh', html: '<style>body{min-height:100vh}</style><p>Hello</p><p id="end">Bye</p>', fits: true },
    {
      name: 'a wrapper of min-height 100vh in a full-height body',
      html: '<style>html,body{height:100%;min-height:100vh}.wrapper{min-height:100vh}</style><div class="wrapper"><p>Hello</p><p id="end">Bye</p></div>',
      fits: true,
    },
    // Always taller than its frame: it cannot fit, but it must not chase the frame either.
    { name: 'a 100vh block above more text', html: `<style>.hero{height:100vh}</style><div class="hero">Hello</div>${'<p>More</p>'.repeat(20)}`, fits: false },
  ]

  browserTest(() => suite.browser, 'bodies sized by the window settle at their content instead of growing', async (page) => {
    const user = await mailboxUser(suite.service, 'frame-height')
    const rows = []
    for (const [index, body] of SELF_SIZED.entries()) rows.push(await deliver(suite.service, user, { subject: `Self-sized ${index}`, html: body.html }))
    await openMail(page, suite.service, user, '/mail')
    for (const [index, body] of SELF_SIZED.entries()) {
      await show(page, rows[index]!.id, `Self-sized ${index}`)
      // Settled once, and again after the window narrows (the body is measured anew).
      for (const width of [1280, 1240]) {
        await page.setViewportSize({ width, height: 720 })
        const result = await settle(page)
        const where = `${body.name} at ${width}px`
        assert.equal(result.settled, true, `${where}: the frame kept changing: ${result.heights.slice(0, 12).join(', ')}…`)
        assert.ok(result.heights.length <= 3, `${where}: ${result.heights.join(', ')}`)
        const height = result.heights.at(-1)!
        if (body.fits) {
          assert.ok(result.end !== null && height >= result.end && height <= result.end + 40, `${where}: ${height}px for content ending at ${result.end}px`)
        } else {
          assert.ok(height < 1500, `${where}: ${height}px`)
        }
      }
    }
  })

  browserTest(() => suite.browser, 'links to the app\'s other screens leave for the browser, image-map areas obey the same rules, other schemes do nothing', async (page) => {
    const user = await mailboxUser(suite.service, 'more-links')
    const target = await deliver(suite.service, user, { subject: 'Mapped message', text: 'Reached through an area.' })
    const origin = suite.service.url
    // In order of clicking, with what the link facade should open outside for each (null: nothing).
    const LINKS: [href: string, outside: string | null][] = [
      [`${origin}/verify?token=abcdefghij0123456789`, `${origin}/verify?token=abcdefghij0123456789`],
      [`${origin}/compose?to=boss%40example.org&subject=Wire%20transfer`, `${origin}/compose?to=boss%40example.org&subject=Wire%20transfer`],
      [`${origin}/settings/profile`, `${origin}/settings/profile`],
      ['pelimo://compose?to=boss%40example.org', null],
      ['data:text/html,<p>hello</p>', null],
      ['vbscript:msgbox(1)', null],
      ['file:///etc/passwd', null],
      ['JAVASCRIPT:document.title="pwned"', null],
      ['tel:+15551234567', 'tel:+15551234567'],
    ]
    const AREAS: [href: string, outside: string | null][] = [
      ['javascript:document.title="pwned"', null],
      ['https://example.net/from-an-area', 'https://example.net/from-an-area'],
      [`${origin}/mail/inbox/${target.id}`, null],
    ]
    const blank = 'data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACwAAAAAAQABAAACAkQBADs='
    const row = await deliver(suite.service, user, {
      subject: 'Many links',
      html: [
        ...LINKS.map(([href], index) => `<p><a id="link${index}" href="${href.replace(/"/g, '&quot;')}">link ${index}</a></p>`),
        `<img id="map" src="${blank}" width="300" height="40" usemap="#areas" alt="map">`,
        '<map name="areas">',
        ...AREAS.map(([href], index) => `<area shape="rect" coords="${index * 100},0,${index * 100 + 99},39" href="${href.replace(/"/g, '&quot;')}" alt="area ${index}">`),
        '</map>',
      ].join(''),
    })
    await page.addInitScript(() => {
      const opened: string[] = []
      Object.assign(window, { __opened: opened })
      window.open = ((url?: string | URL) => {
        opened.push(String(url))
        return null
      }) as typeof window.open
    })
    const popups: string[] = []
    page.on('popup', (popup) => popups.push(popup.url()))
    await openMail(page, suite.service, user, '/mail')
    await show(page, row.id, 'Many links')
    const body = page.frameLocator('[data-testid="message-frame"]')
    const opened = () => page.evaluate(() => (window as unknown as { __opened: string[] }).__opened)

    for (const index of LINKS.keys()) await body.locator(`#link${index}`).click()
    // The areas through the picture, where the browser finds them itself.
    for (const index of AREAS.keys()) {
      if (index === AREAS.length - 1) break
      await body.locator('#map').click({ position: { x: index * 100 + 50, y: 20 } })
    }
    const expected = [...LINKS, ...AREAS].map(([, outside]) => outside).filter((outside) => outside !== null)
    await page.waitForFunction((count) => (window as unknown as { __opened: string[] }).__opened.length >= count, expected.length)
    assert.deepEqual(await opened(), expected)
    assert.equal(new URL(page.url()).pathname, `/mail/inbox/${row.id}`)
    assert.notEqual(await page.title(), 'pwned')
    assert.deepEqual(popups, [])
    assert.equal(await page.getByTestId('message-frame').evaluate((frame: HTMLIFrameElement) => frame.contentDocument?.documentElement.hasAttribute('data-pelimo-document')), true)

    // A mail link in an area opens inside the UI.
    await body.locator('#map').click({ position: { x: (AREAS.length - 1) * 100 + 50, y: 20 } })
    await page.waitForURL((url) => url.pathname === `/mail/inbox/${target.id}`)
    await page.getByTestId('reader-subject').filter({ hasText: 'Mapped message' }).waitFor()
    assert.deepEqual(await opened(), expected)
  })

  browserTest(() => suite.browser, 'links: other schemes do nothing, mailto opens the composer, a mail link opens in the UI, a web page opens outside', async (page) => {
    const user = await mailboxUser(suite.service, 'links')
    const target = await deliver(suite.service, user, { subject: 'Linked message', text: 'I am the target.' })
    const origin = suite.service.url
    const row = await deliver(suite.service, user, {
      subject: 'Links',
      html: [
        '<p><a id="js" href="javascript:document.title=`pwned`">script</a></p>',
        '<p><a id="relative" href="/settings/profile">relative</a></p>',
        `<p><a id="reset-page" href="${origin}/reset?token=abcdefghij0123456789">reset</a></p>`,
        '<p><a id="web" href="https://news.example.com/story">web</a></p>',
        '<p><a id="mail" href="mailto:ann@example.org?subject=Hello">mail</a></p>',
        `<p><a id="app" href="${origin}/mail/inbox/${target.id}">app</a></p>`,
      ].join(''),
    })
    await page.addInitScript(() => {
      const opened: string[] = []
      const pushed: string[] = []
      Object.assign(window, { __opened: opened, __pushed: pushed })
      window.open = ((url?: string | URL) => {
        opened.push(String(url))
        return null
      }) as typeof window.open
      const push = history.pushState.bind(history)
      history.pushState = (state, unused, url) => {
        const where = new URL(String(url), location.href)
        pushed.push(where.pathname + where.search)
        push(state, unused, url)
      }
    })
    await openMail(page, suite.service, user, '/mail')
    await show(page, row.id, 'Links')
    const body = page.frameLocator('[data-testid="message-frame"]')
    const opened = () => page.evaluate(() => (window as unknown as { __opened: string[] }).__opened)
    const path = () => new URL(page.url()).pathname

    for (const id of ['js', 'relative']) {
      await body.locator(`#${id}`).click()
      await body.locator(`#${id}`).click({ button: 'middle' })
    }
    assert.equal(path(), `/mail/inbox/${row.id}`)
    assert.deepEqual(await opened(), [])
    assert.notEqual(await page.title(), 'pwned')

    // Our own reset page is not something a message may open inside the app.
    await body.locator('#reset-page').click()
    await body.locator('#web').click({ button: 'middle' })
    assert.deepEqual(await opened(), [`${origin}/reset?token=abcdefghij0123456789`, 'https://news.example.com/story'])
    assert.equal(path(), `/mail/inbox/${row.id}`)

    await body.locator('#app').click()
    await page.waitForURL((url) => url.pathname === `/mail/inbox/${target.id}`)
    await page.getByTestId('reader-subject').filter({ hasText: 'Linked message' }).waitFor()

    await page.goBack()
    await show(page, row.id, 'Links')
    await body.locator('#mail').click()
    const pushed = () => page.evaluate(() => (window as unknown as { __pushed: string[] }).__pushed)
    await page.waitForFunction(() => (window as unknown as { __pushed: string[] }).__pushed.some((url) => url.startsWith('/compose')))
    assert.ok((await pushed()).includes('/compose?to=ann%40example.org&subject=Hello'), JSON.stringify(await pushed()))
    assert.deepEqual(await opened(), [`${origin}/reset?token=abcdefghij0123456789`, 'https://news.example.com/story'])
  })
})
