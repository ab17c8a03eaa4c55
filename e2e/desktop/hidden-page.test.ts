// Hidden long enough in the tray, the application ends its page's web process and the shell stands
// in for it: it holds the realtime connection with the session the page handed over, raises
// notifications by the page's rules in the user's language and keeps the launcher badge. A click
// on a notification, the tray's new message and a deep link start a new page that does what was
// asked; a session ended elsewhere ends the shell's connection for good.
import assert from 'node:assert/strict'
import { readdirSync, readFileSync } from 'node:fs'
import { after, before, describe, test } from 'node:test'
import { mailUser, type MailUser } from '../support/mailUser.ts'
import { startService, type RunningService } from '../support/service.ts'
import { launchDesktop, startBus, stopAll, waitFor, type DesktopApp, type SessionBus } from './support/desktop.ts'
import { startPeer, type Peer, type PeerEvent } from './support/peers.ts'
import { openMailAs } from './support/setups.ts'

/** The web processes the application runs now (the engine's children of that name). */
function webProcesses(parent: number): number[] {
  const found: number[] = []
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    let stat: string
    try {
      stat = readFileSync(`/proc/${entry}/stat`, 'utf8')
    } catch {
      continue
    }
    const close = stat.lastIndexOf(')')
    const name = stat.slice(stat.indexOf('(') + 1, close)
    const ppid = Number(stat.slice(close + 2).split(' ')[1])
    if (ppid === parent && name.startsWith('WebKitWebProces')) found.push(Number(entry))
  }
  return found
}

interface SocketState {
  connections: { ready: boolean }[]
  attempts: { outcome: string }[]
}

describe('the application hidden long enough in the tray', () => {
  let service: RunningService
  let bus: SessionBus
  let watcher: Peer
  let server: Peer
  let launcher: Peer
  let app: DesktopApp
  let user: MailUser
  let pid: number

  const sockets = () => service.control<SocketState>('GET', '/ws')
  const inboxUnread = async () => {
    const folders = (await user.call('GET', '/mail/folders')) as unknown as { role: string; unreadCount: number }[]
    return folders.filter((f) => f.role === 'inbox').reduce((sum, f) => sum + f.unreadCount, 0)
  }
  const deliver = (fields: Record<string, unknown>) =>
    service.control<{ message: { id: string; folderId: string } }>('POST', '/deliver', { accountId: user.accountId, ...fields })

  /** Closes the window to the tray and waits until its web process is gone and the shell's own
   *  socket is ready. The engine ends the automation session with the web process it drove, so the
   *  window and the page are seen from outside: the X server, the processes, the service. */
  async function closeUntilThePageEnds(): Promise<void> {
    const attempts = (await sockets()).attempts.length
    await app.closeWindow()
    await waitFor('the window to go to the tray', async () => (await app.windows()).every((w) => !w.viewable))
    await waitFor('the web process to end', async () => webProcesses(pid).length === 0, 60_000)
    let last: SocketState | null = null
    await waitFor('the shell to hold the realtime connection', async () => {
      const state = (last = await sockets())
      return state.attempts.length > attempts && state.connections.length === 1 && state.connections[0]!.ready
    }).catch((error: unknown) => {
      throw new Error(`${String(error)}; before ${attempts} attempts, now ${JSON.stringify(last)}`)
    })
  }

  /** Runs what shows the window and waits for the new page; `live`: until its own channel is ready
   *  (a signed-in page that is hidden again before it asks for nothing to be handed over). */
  async function newPageAfter(show: () => Promise<unknown>, { live = true } = {}): Promise<void> {
    const attempts = (await sockets()).attempts.length
    await show()
    await waitFor('the window to come back', async () => (await app.windows()).some((w) => w.viewable), 60_000)
    await waitFor('a new web process', async () => webProcesses(pid).length >= 1, 60_000)
    if (!live) return
    await waitFor('the new page to be live', async () => {
      const state = await sockets()
      return state.attempts.length > attempts && state.connections.length === 1 && state.connections[0]!.ready
    }, 60_000)
  }

  const isRead = async (id: string) => ((await user.call('GET', `/mail/messages/${id}`)) as { seen?: boolean }).seen === true

  before(async () => {
    service = await startService({ PELIMO_EMAIL_VERIFICATION: '0', PELIMO_SYNC_DELAY_MS: '0' })
    bus = await startBus({ systemServices: false })
    watcher = await startPeer('status_notifier_watcher.py', bus.address)
    server = await startPeer('notification_server.py', bus.address)
    launcher = await startPeer('launcher_entry_listener.py', bus.address)
    app = await launchDesktop({ bus, env: { PELIMO_HIDDEN_PAGE_SECONDS: '1' } })
    await watcher.next((event) => event.event === 'registered', { timeoutMs: 60_000 })
    pid = (await app.pid())!
    user = await mailUser(service, 'desktop-hidden-page')
    // The user reads Russian and has muted one sender: the shell must follow both.
    await user.call('PATCH', '/me/settings', { language: 'ru', mutedSenders: ['Muted@Example.org'] })
    await deliver({ count: 2, subject: 'Waiting', notify: false })
    await openMailAs(app, user.token)
    await waitFor('the page to be live', async () => (await sockets()).connections.some((c) => c.ready))
  })
  after(() =>
    stopAll(
      () => app?.stop(),
      () => launcher?.stop(),
      () => server?.stop(),
      () => watcher?.stop(),
      () => bus?.stop(),
      () => service?.stop(),
    ),
  )

  test('the web process ends, and new mail is announced by the page rules with the badge following', async () => {
    assert.ok(webProcesses(pid).length >= 1)
    await closeUntilThePageEnds()

    let since = server.events.length
    const badgeSince = launcher.events.length
    await deliver({ from: { name: 'Muted', email: 'muted@example.org' }, subject: 'Not for now', notify: true })
    await deliver({ from: { name: ' Zoë ', email: 'zoe@example.org' }, subject: 'Quarterly <b>figures</b>', text: 'Attached.', notify: true })
    await deliver({ from: { name: '', email: 'nobody@example.org' }, subject: '', text: '', notify: true })
    const first = await server.next((e) => e.event === 'notify', { since })
    // The muted sender's message came first and raised nothing: the first notification is Zoë's.
    assert.equal(first.summary, 'Zoë')
    assert.equal(first.body, 'Quarterly &lt;b&gt;figures&lt;/b&gt;')
    assert.deepEqual(first.actions, ['default', 'Открыть'])
    since = server.events.indexOf(first) + 1
    const second = await server.next((e) => e.event === 'notify', { since })
    assert.equal(second.summary, 'nobody@example.org')
    assert.equal(second.body, 'Новое письмо')

    const unread = await inboxUnread()
    await launcher.next(
      (e: PeerEvent) => e.event === 'update' && (e.properties as { count?: number } | undefined)?.count === unread,
      { since: badgeSince },
    )
    assert.equal(webProcesses(pid).length, 0, 'the page stayed gone')
  })

  test('a notification click opens the message in a new page', async () => {
    const since = server.events.length
    const delivered = await deliver({ from: { name: 'Ann', email: 'ann@example.org' }, subject: 'Open me', notify: true })
    const shown = await server.next((e) => e.event === 'notify' && e.summary === 'Ann', { since })
    await newPageAfter(() => server.command({ cmd: 'click', id: shown.id }))
    // The new page opened the message: reading it marks it read on the service.
    await waitFor('the message to be opened', () => isRead(delivered.message.id), 60_000)
  })

  test("the tray's new message and a deep link reach a new page", async () => {
    await closeUntilThePageEnds()
    await newPageAfter(() => watcher.command({ cmd: 'menu', label: 'Новое письмо' }))

    await closeUntilThePageEnds()
    const linked = await deliver({ subject: 'Linked', notify: false })
    await newPageAfter(async () => {
      const launched = await app.launchAgain([`pelimo://mail/${linked.message.folderId}/${linked.message.id}`])
      assert.equal(launched.code, 0)
    })
    await waitFor('the linked message to be opened', () => isRead(linked.message.id), 60_000)
  })

  test('a session ended while the page is gone ends the shell connection for good', async () => {
    await closeUntilThePageEnds()
    await user.call('POST', '/auth/logout')
    await waitFor('the shell to let the connection go', async () => (await sockets()).connections.length === 0)
    // Shown again, the new page finds its stored token refused too: nobody is signed in any more.
    await newPageAfter(() => watcher.command({ cmd: 'activate' }), { live: false })
    assert.equal((await sockets()).connections.filter((c) => c.ready).length, 0)
  })
})
