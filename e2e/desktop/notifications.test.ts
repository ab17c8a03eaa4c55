// Native notifications as a user meets them: the real executable posts to a notification server
// on its private session bus (our own test peer), and a click on it brings the window back and
// hands the message link to the page.
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { promisify } from 'node:util'
import { after, before, describe, test } from 'node:test'
import { startService, type RunningService } from '../support/service.ts'
import {
  APP_ID,
  launchDesktop,
  startBus,
  waitFor,
  watchStartupMessages,
  type DesktopApp,
  type SessionBus,
} from './support/desktop.ts'
import { startPeer, type Peer, type PeerEvent } from './support/peers.ts'
import { hideWindow, isVisible, launchWithPeer, type DesktopWithPeer } from './support/setups.ts'

const run = promisify(execFile)

/** Counts the "notification:open" events the page receives from now on (one listener a page). */
async function countOpenEvents(app: DesktopApp) {
  await app.execute(`window.__opened = 0
    if (!window.__openListener) {
      window.__openListener = await window.__PELIMO_BRIDGE__.listen('notification:open', (payload) => {
        if (payload === null) window.__opened += 1
      })
    }`)
  return () => app.execute<number>('return window.__opened')
}

/**
 * The links the page's link queue opens from now on. The page takes each clicked link with
 * `take_notification_link` as soon as it hears "notification:open" and routes to it; signed out,
 * the guard turns each into the sign-in route carrying the link as `next`.
 */
async function recordOpenedLinks(app: DesktopApp) {
  await app.execute(`window.__openedLinks = []
    if (!window.__pushWatched) {
      window.__pushWatched = true
      const push = history.pushState.bind(history)
      history.pushState = (state, title, url) => {
        const hash = String(url).replace(/^[^#]*#/, '')
        const cut = hash.indexOf('?')
        const next = cut < 0 ? null : new URLSearchParams(hash.slice(cut + 1)).get('next')
        window.__openedLinks.push(next ?? hash)
        return push(state, title, url)
      }
    }`)
  return () => app.execute<string[]>('return window.__openedLinks')
}

async function post(app: DesktopApp, server: Peer, args: { title: string; body: string; url: string }) {
  const since = server.events.length
  const answer = await app.invoke('send_link_notification', args)
  assert.deepEqual(answer, { ok: true, value: null })
  return server.next((e) => e.event === 'notify', { since })
}

describe('native notifications', () => {
  let desktop: DesktopWithPeer | undefined
  let app: DesktopApp
  let server: Peer
  before(async () => {
    desktop = await launchWithPeer('notification_server.py')
    ;({ app, peer: server } = desktop)
  })
  after(() => desktop?.stop())

  test('permission comes from the server being there', async () => {
    assert.deepEqual(await app.invoke('request_apple_notifications'), { ok: true, value: true })
  })

  test('a notification carries title, body, link action, sound and the desktop entry', async () => {
    const shown = await post(app, server, { title: 'Анна <anna@example.com>', body: 'Re: Q&A <b>today</b>', url: '/mail/inbox/m-1' })
    assert.equal(shown.summary, 'Анна <anna@example.com>')
    // The server renders body markup: the sender's text must stay text.
    assert.equal(shown.body, 'Re: Q&amp;A &lt;b&gt;today&lt;/b&gt;')
    assert.equal(shown.app_name, 'Pelimo')
    assert.deepEqual((shown.actions as string[])[0], 'default')
    assert.deepEqual(shown.hints, {
      'sound-name': 'message-new-instant',
      category: 'email.arrived',
      'desktop-entry': APP_ID,
    })
  })

  test('a click with the window hidden shows it and the page opens the link exactly once', async () => {
    const opened = await countOpenEvents(app)
    const links = await recordOpenedLinks(app)
    const shown = await post(app, server, { title: 'Борис', body: 'Отчёт', url: '/mail/f-2/m-2' })
    await hideWindow(app)

    await server.command({ cmd: 'click', id: shown.id })
    await waitFor('the window to come back', async () => (await isVisible(app)) === true)
    await waitFor('the page to open the link', async () => (await links()).length === 1)
    assert.deepEqual(await links(), ['/mail/f-2/m-2'])
    assert.equal(await opened(), 1)
    // The page took the link: nothing is left for anyone else.
    assert.deepEqual(await app.invoke('take_notification_link'), { ok: true, value: null })
  })

  test('two clicks in a row end on the second link, which opens once', async () => {
    const opened = await countOpenEvents(app)
    const links = await recordOpenedLinks(app)
    const first = await post(app, server, { title: 'A', body: 'one', url: '/mail/inbox/first' })
    const second = await post(app, server, { title: 'B', body: 'two', url: '/mail/inbox/second' })
    await server.command({ cmd: 'click', id: first.id })
    await server.command({ cmd: 'click', id: second.id })
    await waitFor('both clicks to reach the page', async () => (await opened()) === 2)
    await waitFor('the second link to open', async () => (await links()).at(-1) === '/mail/inbox/second')
    // The shell keeps one link: when the page asks after both clicks it gets only the second.
    const seen = JSON.stringify(await links())
    assert.ok(seen === '["/mail/inbox/first","/mail/inbox/second"]' || seen === '["/mail/inbox/second"]', seen)
    assert.deepEqual(await app.invoke('take_notification_link'), { ok: true, value: null })
  })

  test('a click that reaches the shell before the answer to its Notify still opens its link, with its token', async () => {
    const links = await recordOpenedLinks(app)
    await hideWindow(app)
    const startup = await watchStartupMessages()
    try {
      await server.command({ cmd: 'click-next', token: 'notifyd-early-token' })
      await post(app, server, { title: 'Quick', body: 'clicked at once', url: '/mail/inbox/early' })
      await waitFor('the window to come back', async () => (await isVisible(app)) === true)
      await waitFor('the page to open the link', async () => (await links()).length === 1)
      assert.deepEqual(await links(), ['/mail/inbox/early'])
      await startup.next('remove: ID="notifyd-early-token"')
    } finally {
      await startup.stop()
    }
  })

  test("a click hands the server's activation token to the window it brings back", async () => {
    const links = await recordOpenedLinks(app)
    const other = await post(app, server, { title: 'G', body: 'other action', url: '/mail/inbox/token-other' })
    const shown = await post(app, server, { title: 'H', body: 'token', url: '/mail/inbox/token' })
    await hideWindow(app)
    const startup = await watchStartupMessages()
    try {
      // A token that came with another action is not kept for a later click.
      await server.command({ cmd: 'click', id: other.id, action: 'reply', token: 'notifyd-stale-token' })
      await server.command({ cmd: 'click', id: shown.id, token: 'notifyd-click-token' })
      await waitFor('the window to come back', async () => (await isVisible(app)) === true)
      await waitFor('the page to open the link', async () => (await links()).length === 1)
      assert.deepEqual(await links(), ['/mail/inbox/token'])
      // The window announces the token it took, as the window manager sees it; only that one.
      await startup.next('remove: ID="notifyd-click-token"')
      assert.deepEqual(new Set(startup.messages.filter((m) => m.includes('notifyd-'))), new Set(['remove: ID="notifyd-click-token"']))
    } finally {
      await startup.stop()
    }
  })

  test('dismissing, other actions and clicks forged by another peer change nothing', async () => {
    const opened = await countOpenEvents(app)
    const links = await recordOpenedLinks(app)
    const dismissed = await post(app, server, { title: 'C', body: 'dismissed', url: '/mail/inbox/dismissed' })
    const other = await post(app, server, { title: 'D', body: 'other action', url: '/mail/inbox/other' })
    const forged = await post(app, server, { title: 'E', body: 'forged', url: '/mail/inbox/forged' })
    await hideWindow(app)

    await server.command({ cmd: 'dismiss', id: dismissed.id })
    // A late click on a closed notification finds nothing to open.
    await server.command({ cmd: 'click', id: dismissed.id })
    await server.command({ cmd: 'click', id: other.id, action: 'reply' })
    // Any program on the session bus can emit this signal; only the server's own count.
    await run(
      'gdbus',
      ['emit', '--session', '--object-path', '/org/freedesktop/Notifications', '--signal',
        'org.freedesktop.Notifications.ActionInvoked', String(forged.id), 'default'],
      { env: app.env },
    )
    // A real click afterwards proves the earlier signals had their chance to arrive.
    const real = await post(app, server, { title: 'F', body: 'real', url: '/mail/inbox/real' })
    await server.command({ cmd: 'click', id: real.id })
    await waitFor('the real click to reach the page', async () => (await opened()) >= 1)
    await waitFor('the real link to open', async () => (await links()).length >= 1)
    assert.equal(await opened(), 1)
    assert.deepEqual(await links(), ['/mail/inbox/real'])
  })

  test('links that are not in-app message links are refused before anything is posted', async () => {
    const refused = ['/mail', '/settings', 'https://evil.example/mail/1', '/mail/inbox/1\nX: y', '/mail/' + 'a'.repeat(2043)]
    const since = server.events.length
    for (const url of refused) {
      assert.deepEqual(await app.invoke('send_link_notification', { title: 'T', body: 'B', url }), {
        ok: false,
        error: 'Invalid notification link',
      })
    }
    // The longest link that fits is still fine, and it is the only notification the server sees.
    const longest = '/mail/' + 'a'.repeat(2042)
    const shown = await post(app, server, { title: 'T', body: 'B', url: longest })
    assert.equal(server.events.slice(since).filter((e: PeerEvent) => e.event === 'notify').length, 1)
    // The shell hands the long link over; the page's own link check (identifiers of at most 128
    // characters) then declines to route to it.
    const opened = await countOpenEvents(app)
    const links = await recordOpenedLinks(app)
    await server.command({ cmd: 'click', id: shown.id })
    await waitFor('the click to reach the page', async () => (await opened()) === 1)
    await waitFor('the page to take the link', async () => (await app.invoke('take_notification_link')).value === null)
    assert.deepEqual(await links(), [])
  })

  test('a title or body holding a NUL character is refused whole, never cut short', async () => {
    const since = server.events.length
    for (const args of [
      { title: 'ab\u0000cd', body: 'B', url: '/mail/inbox/1' },
      { title: 'T', body: '\u0000', url: '/mail/inbox/1' },
    ]) {
      const answer = await app.invoke('send_link_notification', args)
      assert.deepEqual(answer, { ok: false, error: 'strings with a NUL character are not accepted' })
    }
    await post(app, server, { title: 'after', body: 'B', url: '/mail/inbox/1' })
    assert.deepEqual(
      server.events.slice(since).filter((e: PeerEvent) => e.event === 'notify').map((e) => e.summary),
      ['after'],
    )
  })

  // Runs last: it leaves the UI for a bare page of the application's origin, which still has the
  // bridge but no link queue taking each link at once, so both clicks land before anyone asks.
  test('two clicks before the page asks leave only the second link', async () => {
    await app.execute(`location.href = 'app://pelimo/no-ui-here'`)
    await waitFor('the bare page', () =>
      app.execute<boolean>(`return location.pathname === '/no-ui-here' && document.readyState === 'complete' && !!window.__PELIMO_BRIDGE__`),
    )
    const opened = await countOpenEvents(app)
    const first = await post(app, server, { title: 'A', body: 'one', url: '/mail/inbox/first' })
    const second = await post(app, server, { title: 'B', body: 'two', url: '/mail/inbox/second' })
    await server.command({ cmd: 'click', id: first.id })
    await server.command({ cmd: 'click', id: second.id })
    await waitFor('both clicks to reach the page', async () => (await opened()) === 2)
    assert.deepEqual(await app.invoke('take_notification_link'), { ok: true, value: '/mail/inbox/second' })
    assert.deepEqual(await app.invoke('take_notification_link'), { ok: true, value: null })
  })
})

describe('native notifications without a notification server', () => {
  let service: RunningService
  let bus: SessionBus
  let app: DesktopApp
  before(async () => {
    service = await startService()
    // The machine may have a notification server installed that the bus would start on demand.
    bus = await startBus({ systemServices: false })
    app = await launchDesktop({ bus })
  })
  after(async () => {
    await app?.stop()
    await bus?.stop()
    await service?.stop()
  })

  test('permission is refused and sending fails plainly until a server appears', async () => {
    assert.deepEqual(await app.invoke('request_apple_notifications'), { ok: true, value: false })
    assert.deepEqual(await app.invoke('send_link_notification', { title: 'T', body: 'B', url: '/mail/inbox/1' }), {
      ok: false,
      error: 'Could not deliver notification',
    })

    const server = await startPeer('notification_server.py', app.bus.address)
    try {
      assert.deepEqual(await app.invoke('request_apple_notifications'), { ok: true, value: true })
      const links = await recordOpenedLinks(app)
      const shown = await post(app, server, { title: 'Later', body: 'B', url: '/mail/inbox/later' })
      await server.command({ cmd: 'click', id: shown.id })
      await waitFor('the link of the later server', async () => (await links()).includes('/mail/inbox/later'))
    } finally {
      await server.stop()
    }
  })
})
