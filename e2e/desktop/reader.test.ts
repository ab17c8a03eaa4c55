// The reader inside the desktop shell's own web engine: the hostile-mail corpus opened in the real
// executable, and a notification click that brings the hidden window back with the message open.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { isImagePath, loadHostileCorpus, SCRIPT_MARKER } from '../fixtures/hostile-mail/index.ts'
import { serviceCall } from '../support/accounts.ts'
import { hintListener, nestedHintsBody } from '../support/hintListener.ts'
import { deliver, mailboxUser, type MailboxUser } from '../support/readerMail.ts'
import { INSPECT_BODY, OPEN_MESSAGE, reportProblems, type BodyReport } from '../support/readerProbe.ts'
import { remoteContent, type RemoteContent } from '../support/remoteContent.ts'
import { startService, type RunningService } from '../support/service.ts'
import { createProfile, launchDesktop, stopAll, waitFor, type DesktopApp, type DesktopProfile } from './support/desktop.ts'
import { startPeer, type Peer } from './support/peers.ts'
import { installUrlHandler, type UrlHandler } from './support/url-handler.ts'

interface Delivered {
  id: string
  name: string
  subject: string
}

interface Opened {
  name: string
  ok: boolean
  reason?: string
  report?: BodyReport
  /** Script message handlers the frame's own world can see (the shell's must not be among them). */
  handlers?: string[]
  consoleMarks?: number
  /** Number of links and image-map areas in the body. */
  links?: number
  /** Whether the reader shows the message's subject. */
  shown?: boolean
}

// Several messages a call: one WebDriver round trip for each would make the corpus slow to read.
const BATCH = 6
const OPEN_TIMEOUT_MS = 4000

/**
 * Opens each message in turn, as the shared probes do in Chromium, and reports on each. The page's
 * console is watched for the corpus script's marker: a `javascript:` address that reached the page
 * would print it there.
 */
const READ_BATCH = `async ({ messages, timeoutMs, reopen = true }) => {
  const open = ${OPEN_MESSAGE}
  const inspect = ${INSPECT_BODY}
  if (!window.__consoleMarks) {
    window.__consoleMarks = 0
    const log = console.log.bind(console)
    console.log = (...args) => {
      if (args.some((arg) => String(arg).includes(${JSON.stringify(SCRIPT_MARKER)}))) window.__consoleMarks += 1
      return log(...args)
    }
  }
  const results = []
  for (const message of messages) {
    const before = window.__consoleMarks
    const opened = reopen ? await open({ id: message.id, subject: message.subject, timeoutMs }) : { ok: true }
    if (!opened.ok) {
      results.push({ name: message.name, ok: false, reason: opened.reason })
      continue
    }
    const report = await inspect()
    // The address may trail the router by a few seconds while messages are opened this fast (the
    // history keeps under the engine's cap on state changes); the route is the router's own.
    report.path = document.querySelector('#app').__vue_app__.config.globalProperties.$router.currentRoute.value.fullPath
    const frame = document.querySelector('[data-testid="message-frame"]')
    const win = frame.contentWindow
    let handlers = []
    try { handlers = Object.keys((win.webkit && win.webkit.messageHandlers) || {}) } catch (error) { handlers = [] }
    const subject = document.querySelector('[data-testid="reader-subject"]')
    results.push({ name: message.name, ok: true, report, handlers, consoleMarks: window.__consoleMarks - before,
      links: frame.contentDocument.querySelectorAll('a, area').length,
      shown: !!subject && subject.textContent === message.subject })
  }
  return results
}`

/**
 * Where the `index`th link (or image-map area) of the open body is on screen, in the window's
 * coordinates, after scrolling it into view; null when it has no clickable box.
 */
const LINK_POINT = `async ({ index }) => {
  const frame = document.querySelector('[data-testid="message-frame"]')
  const doc = frame.contentDocument
  const link = doc.querySelectorAll('a, area')[index]
  if (!link) return { missing: true }
  let target = link
  let offset = { x: 0, y: 0, width: 0, height: 0 }
  if (link.tagName === 'AREA') {
    // An area has no box of its own: its rectangle lies on the image that uses its map.
    const map = link.closest('map')
    target = map && doc.querySelector('img[usemap="#' + map.name + '"]')
    if (!target) return null
    const [x1, y1, x2, y2] = (link.getAttribute('coords') || '').split(',').map(Number)
    offset = { x: x1 || 0, y: y1 || 0, width: (x2 || 0) - (x1 || 0), height: (y2 || 0) - (y1 || 0) }
  }
  target.scrollIntoView({ block: 'center' })
  await new Promise((resolve) => requestAnimationFrame(resolve))
  const box = target.getClientRects()[0]
  if (!box || box.width === 0 || box.height === 0) return null
  const width = link.tagName === 'AREA' ? Math.min(offset.width, box.width) : box.width
  const height = link.tagName === 'AREA' ? Math.min(offset.height, box.height) : box.height
  const outer = frame.getBoundingClientRect()
  const x = Math.round(outer.left + box.left + offset.x + Math.min(width / 2, 8))
  const y = Math.round(outer.top + box.top + offset.y + Math.min(height / 2, 8))
  // Only a point where the pointer meets the body's frame (and not the list beside it) is clicked.
  if (document.elementFromPoint(x, y) !== frame) return null
  return { x, y, href: link.getAttribute('href') }
}`

/** The open composer's fields, once its body has been filled in; false until then. */
const COMPOSER_FIELDS = `const dialog = document.querySelector('[data-testid="compose-dialog"]')
  const body = dialog && dialog.querySelector('[data-testid="compose-body"]')
  if (!body || body.textContent.trim() === '') return false
  // To, Cc and Bcc, in that order (Cc and Bcc show when either is filled).
  const rows = Array.from(dialog.querySelectorAll('.recipient-input'), (row) =>
    Array.from(row.querySelectorAll('[data-testid="recipient-chip"]'), (chip) => chip.getAttribute('title')))
  return { to: rows[0] || [], cc: rows[1] || [], bcc: rows[2] || [], subject: dialog.querySelector('input.subject').value,
    body: body.textContent.trim(), attachments: dialog.querySelectorAll('[data-testid="compose-attachment"]').length }`

function problemsOf(result: Opened, id: string): string[] {
  if (!result.ok) return [`${result.name}: ${result.reason}`]
  // In the shell the route lives in the fragment.
  const problems = reportProblems(result.report!, `/mail/inbox/${id}`).map((problem) => `${result.name}: ${problem}`)
  if (result.handlers!.length > 0) problems.push(`${result.name}: the frame sees handlers ${result.handlers!.join(', ')}`)
  if (result.consoleMarks! > 0) problems.push(`${result.name}: the script's marker reached the console`)
  if (!result.shown) problems.push(`${result.name}: the reader no longer shows the message`)
  return problems
}

async function signIn(app: DesktopApp, user: MailboxUser): Promise<void> {
  await app.execute(`localStorage.setItem('pelimo.token', arguments[0]); location.hash = '#/mail/inbox'; location.reload()`, user.token)
  await waitFor('the mail page', () =>
    app.execute<boolean>(`return !!document.querySelector('[data-testid="mail-page"]') && typeof window.__pelimoOpenLink === 'function'`),
  )
}

describe('the reader in the desktop shell', () => {
  let service: RunningService
  let remote: RemoteContent
  let profile: DesktopProfile
  let outside: UrlHandler
  let app: DesktopApp
  let notifications: Peer
  before(async () => {
    service = await startService({ PELIMO_SYNC_DELAY_MS: '0' })
    remote = await remoteContent(service)
    profile = createProfile()
    // Links the reader hands to the system land here instead of in a browser on the machine.
    outside = installUrlHandler(profile, ['http', 'https', 'mailto', 'tel'])
    app = await launchDesktop({ profile })
    notifications = await startPeer('notification_server.py', app.bus.address)
  })
  after(() =>
    stopAll(
      () => notifications?.stop(),
      () => app?.stop(),
      () => profile?.remove(),
      () => service?.stop(),
    ),
  )

  /** Delivers the corpus to `user`, opens every body and returns what went wrong. */
  async function readCorpus(user: MailboxUser, clickLinks: boolean): Promise<string[]> {
    const delivered: Delivered[] = []
    for (const body of loadHostileCorpus(remote.origin)) {
      const subject = `corpus ${body.name}`
      const row = await deliver(service, user, {
        subject,
        seen: true,
        ...(body.kind === 'html' ? { html: body.body, text: '' } : { text: body.body }),
      })
      delivered.push({ id: row.id, name: body.name, subject })
    }
    assert.ok(delivered.length >= 80, `the corpus has ${delivered.length} bodies`)
    await signIn(app, user)
    await remote.clear()
    const problems: string[] = []
    for (let start = 0; start < delivered.length; start += BATCH) {
      const messages = delivered.slice(start, start + BATCH)
      const results = await app.execute<Opened[]>(`return (${READ_BATCH})(arguments[0])`, {
        messages,
        timeoutMs: OPEN_TIMEOUT_MS,
      })
      // A dialog would hold the page until answered; the driver reports it as open.
      const dialog = await app.alertText()
      if (dialog !== null) problems.push(`${messages.map((m) => m.name).join(', ')}: a dialog opened: ${dialog}`)
      for (const [index, result] of results.entries()) {
        problems.push(...problemsOf(result, messages[index]!.id))
        if (clickLinks && result.ok && result.links! > 0) problems.push(...(await clickEveryLink(messages[index]!, result.links!)))
      }
    }
    return problems
  }

  /**
   * Clicks (and middle-clicks) every link of an open body with the pointer, as a user would: the
   * web engine, not a script, decides what each click does. Afterwards the body must still be ours,
   * the route unchanged and nothing run.
   */
  async function clickEveryLink(message: Delivered, links: number): Promise<string[]> {
    const problems: string[] = []
    const [opened] = await app.execute<Opened[]>(`return (${READ_BATCH})(arguments[0])`, {
      messages: [message],
      timeoutMs: OPEN_TIMEOUT_MS,
    })
    if (!opened!.ok) return problemsOf(opened!, message.id)
    for (let index = 0; index < links; index++) {
      const point = await app.execute<{ x: number; y: number; href: string | null; missing?: boolean } | null>(
        `return (${LINK_POINT})(arguments[0])`,
        { index },
      )
      if (point?.missing) {
        problems.push(`${message.name}: the body changed while its links were clicked`)
        break
      }
      if (point === null) continue
      clicked.push(point.href ?? '')
      for (const button of [0, 1]) {
        await app.actions([
          {
            type: 'pointer',
            id: 'mouse',
            parameters: { pointerType: 'mouse' },
            actions: [
              { type: 'pointerMove', origin: 'viewport', x: point.x, y: point.y },
              { type: 'pointerDown', button },
              { type: 'pointerUp', button },
            ],
          },
        ])
      }
    }
    const dialog = await app.alertText()
    if (dialog !== null) problems.push(`${message.name}: a click opened a dialog: ${dialog}`)
    const [after] = await app.execute<Opened[]>(`return (${READ_BATCH})(arguments[0])`, {
      messages: [message],
      timeoutMs: OPEN_TIMEOUT_MS,
      reopen: false,
    })
    for (const problem of problemsOf(after!, message.id)) problems.push(`after clicks: ${problem}`)
    return problems
  }
  const clicked: string[] = []

  test('no hostile body runs a script, loads anything remote, moves the app or reaches the bridge', async () => {
    const user = await mailboxUser(service, 'desktop-hostile')
    assert.deepEqual(await readCorpus(user, true), [])
    assert.deepEqual(await remote.hits(), [], 'nothing may reach the remote host while remote images are blocked')
    // Links leave only as web, mail or phone addresses, through the system's handler. The last
    // one handed over proves the earlier ones had their time to arrive.
    const last = 'https://example.org/after-the-corpus'
    assert.deepEqual(await app.invoke('plugin:opener|open_url', { url: last }), { ok: true, value: null })
    await waitFor('the last link to reach the handler', async () => outside.opened().includes(last))
    const opened = outside.opened()
    assert.ok(clicked.length >= 20, `${clicked.length} links were clicked`)
    // A web link the user clicks goes to the system's browser.
    assert.ok(opened.includes('https://example.com/'), `the handler got ${opened.join(' ')}`)
    for (const url of opened) assert.match(url, /^(https?:|mailto:|tel:)/i, `opened ${url}`)
    // And only what was clicked: nothing in a body launches anything by itself.
    const followed = new Set(clicked.flatMap((href) => (URL.canParse(href) ? [new URL(href).href] : [])))
    const unasked = opened.filter((url) => url !== last && !followed.has(new URL(url).href))
    assert.deepEqual(unasked, [], 'links that were never clicked reached the system')
  })

  test('with remote images allowed only images load, and still nothing runs', async () => {
    const user = await mailboxUser(service, 'desktop-hostile-images')
    await serviceCall(service.url, 'PATCH', '/me/settings', { loadRemoteImages: true }, user.token)
    assert.deepEqual(await readCorpus(user, false), [])
    const hits = await remote.hits()
    assert.deepEqual(
      hits.filter((hit) => !isImagePath(hit.path)),
      [],
      'only images may load',
    )
    assert.ok(hits.some((hit) => hit.path === '/img/pixel.gif'), 'allowed images do load')
    assert.equal(hits.find((hit) => hit.path === '/img/pixel.gif')?.referer, null, 'no referrer reveals which message is read')
  })

  test('stepping through many messages in quick succession ends on the last one, and the address follows', async () => {
    const user = await mailboxUser(service, 'desktop-stepping')
    const made = await service.control<{ ids: string[] }>('POST', '/deliver', {
      accountId: user.accountId,
      subject: 'Step',
      text: 'One of many.',
      seen: true,
      notify: false,
      count: 70,
    })
    await signIn(app, user)
    // Two history changes a message: far past the engine's cap of 100 in 10 seconds.
    const route = `document.querySelector('#app').__vue_app__.config.globalProperties.$router.currentRoute.value`
    const { ms, stuck } = await app.execute<{ ms: number; stuck: string | null }>(
      `const started = performance.now()
      for (const [index, id] of arguments[0].entries()) {
        window.__pelimoOpenLink('/mail/inbox/' + id)
        const deadline = performance.now() + 3000
        while (${route}.params.message !== id) {
          if (performance.now() > deadline) return { ms: 0, stuck: 'step ' + index + ' never arrived; the route is ' + ${route}.fullPath }
          await new Promise((resolve) => setTimeout(resolve, 5))
        }
      }
      return { ms: performance.now() - started, stuck: null }`,
      made.ids,
    )
    assert.equal(stuck, null)
    assert.ok(ms < 10_000, `the steps took ${ms} ms, too slow to reach the cap`)
    const last = made.ids.at(-1)!
    // Message i of a delivery of many is "Step i+1" (the first is plain "Step").
    await waitFor('the reader to show the last message', () =>
      app.execute<boolean>(
        `return document.querySelector('[data-testid="reader-subject"]')?.textContent === arguments[0] && ${route}.fullPath === arguments[1]`,
        `Step ${made.ids.length}`,
        `/mail/inbox/${last}`,
      ),
    )
    await waitFor('the address to catch up', async () => (await app.execute<string>('return location.hash')) === `#/mail/inbox/${last}`)
  })

  test('a notification click with the window hidden shows the window with that message in the reader', async () => {
    const user = await mailboxUser(service, 'desktop-notified')
    await signIn(app, user)
    await waitFor('the realtime channel', async () => {
      const { connections } = await service.control<{ connections: { userId: string; ready: boolean }[] }>('GET', '/ws')
      return connections.some((c) => c.ready && c.userId === user.userId)
    })
    assert.equal((await app.invoke('plugin:window|hide')).ok, true)
    await waitFor('the page to see itself hidden', () => app.execute<boolean>(`return document.visibilityState === 'hidden'`))

    // New mail while hidden: the page posts the notification itself, with the link it builds.
    const since = notifications.events.length
    const row = await deliver(service, user, {
      from: { name: 'Jordan Lee', email: 'jordan@example.org' },
      subject: 'Quarterly numbers are in',
      text: 'Revenue went up by 12 percent.',
      notify: true,
    })
    const shown = await notifications.next((event) => event.event === 'notify', { since })
    assert.equal(shown.summary, 'Jordan Lee')

    await notifications.command({ cmd: 'click', id: shown.id })
    await waitFor('the window to come back', async () => (await app.invoke('plugin:window|is_visible')).value === true)
    await waitFor('the reader to show the message', () =>
      app.execute<boolean>(
        `const frame = document.querySelector('[data-testid="message-frame"]')
        const body = frame && frame.contentDocument && frame.contentDocument.body
        return document.querySelector('[data-testid="reader-subject"]')?.textContent === arguments[0] &&
          !!body && body.textContent.includes(arguments[1])`,
        'Quarterly numbers are in',
        'Revenue went up by 12 percent.',
      ),
    )
    assert.match(await app.execute<string>('return location.hash'), new RegExp(`^#/mail/${row.folderId}/${row.id}(\\?|$)`))
  })

  test('resource hints in a frame written inside the body reach no one, even with remote images allowed', async () => {
    const listener = await hintListener()
    try {
      const user = await mailboxUser(service, 'desktop-hints')
      await serviceCall(service.url, 'PATCH', '/me/settings', { loadRemoteImages: true }, user.token)
      const row = await deliver(service, user, {
        subject: 'Nested hints',
        seen: true,
        html: nestedHintsBody(listener.origin, `${remote.origin}/img/desktop-after-hints.png`),
        text: '',
      })
      await signIn(app, user)
      const message = { id: row.id, name: 'nested hints', subject: 'Nested hints' }
      const [opened] = await app.execute<Opened[]>(`return (${READ_BATCH})(arguments[0])`, { messages: [message], timeoutMs: OPEN_TIMEOUT_MS })
      await remote.waitFor('/img/desktop-after-hints.png')
      assert.equal(listener.connections(), 0, 'the hinted host saw a connection')
      assert.deepEqual(problemsOf(opened!, row.id), [])
    } finally {
      await listener.close()
    }
  })

  // Last: it leaves the composer open over the reader.
  test('a mail link in a body opens our composer with only its fields, a phone link leaves without its parameters', async () => {
    const user = await mailboxUser(service, 'desktop-body-links')
    const mail =
      'mailto:ann@example.org?subject=Hello%20there&cc=cc@example.org&bcc=bcc@example.org&body=Dear%20Ann' +
      '&attach=%2Fetc%2Fpasswd&attachment=/etc/hostname&x-unknown=1'
    const row = await deliver(service, user, {
      subject: 'Body links',
      seen: true,
      html: `<p><a href="tel:+1?x=y">call</a></p><p><a href="${mail}">write</a></p>`,
      text: '',
    })
    await signIn(app, user)
    const message = { id: row.id, name: 'body links', subject: 'Body links' }
    const [opened] = await app.execute<Opened[]>(`return (${READ_BATCH})(arguments[0])`, { messages: [message], timeoutMs: OPEN_TIMEOUT_MS })
    assert.deepEqual(problemsOf(opened!, row.id), [])
    const click = async (index: number) => {
      const point = await app.execute<{ x: number; y: number } | null>(`return (${LINK_POINT})(arguments[0])`, { index })
      assert.ok(point, `link ${index} has a place on screen`)
      await app.actions([
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [
            { type: 'pointerMove', origin: 'viewport', x: point.x, y: point.y },
            { type: 'pointerDown', button: 0 },
            { type: 'pointerUp', button: 0 },
          ],
        },
      ])
    }
    const before = outside.opened().length
    await click(0)
    await waitFor('the phone link to reach the system', async () => outside.opened().length > before)
    assert.deepEqual(outside.opened().slice(before), ['tel:+1'])

    await click(1)
    const fields = await waitFor('the composer', () => app.execute<Record<string, unknown> | false>(COMPOSER_FIELDS))
    assert.deepEqual(fields, {
      to: ['ann@example.org'],
      cc: ['cc@example.org'],
      bcc: ['bcc@example.org'],
      subject: 'Hello there',
      body: 'Dear Ann',
      attachments: 0,
    })
    // A link handed over after the click proves the mail link had its time to reach the system.
    const last = 'https://example.org/after-the-mail-link'
    assert.deepEqual(await app.invoke('plugin:opener|open_url', { url: last }), { ok: true, value: null })
    await waitFor('the last link to reach the handler', async () => outside.opened().includes(last))
    assert.deepEqual(outside.opened().slice(before), ['tel:+1', last], 'the mail link never left the application')
  })
})
