// Hidden in the tray the application lets go of its caches (the page's full messages, the engine's
// memory cache) and, a few seconds later, the web process collects its script heap and returns
// what it freed; new mail must still reach the user as a native notification afterwards.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { mailUser } from '../support/mailUser.ts'
import { startService, type RunningService } from '../support/service.ts'
import { launchDesktop, startBus, stopAll, waitFor, type DesktopApp, type SessionBus } from './support/desktop.ts'
import { startPeer, type Peer } from './support/peers.ts'

describe('memory release while hidden', () => {
  let service: RunningService
  let bus: SessionBus
  let server: Peer
  let app: DesktopApp
  before(async () => {
    service = await startService({ PELIMO_EMAIL_VERIFICATION: '0', PELIMO_SYNC_DELAY_MS: '0' })
    bus = await startBus({ systemServices: false })
    server = await startPeer('notification_server.py', bus.address)
    app = await launchDesktop({ bus })
  })
  after(() => stopAll(() => app?.stop(), () => server?.stop(), () => bus?.stop(), () => service?.stop()))

  test('a message delivered after the window went to the tray raises a notification', async () => {
    const user = await mailUser(service, 'desktop-hidden')
    await app.execute(`localStorage.setItem('pelimo.token', arguments[0]); location.reload()`, user.token)
    await waitFor('the mail workspace', () => app.execute<boolean>(`return document.querySelector('[data-testid="mail-page"]') !== null`))
    await waitFor('the realtime channel', async () => {
      const { connections } = await service.control<{ connections: { ready: boolean }[] }>('GET', '/ws')
      return connections.some((c) => c.ready)
    })

    assert.equal((await app.invoke('plugin:window|hide')).ok, true)
    // The page releases its memory when it sees itself hidden; wait until it does.
    await waitFor('the page to see itself hidden', () => app.execute<boolean>(`return document.visibilityState === 'hidden'`))
    // A few seconds later the web process releases its memory and marks the page's timeline.
    await waitFor('the web process to release its memory', () => app.execute<boolean>(`return performance.getEntriesByName('memory-released').length > 0`), 60_000)

    const since = server.events.length
    await service.control('POST', '/deliver', {
      accountId: user.accountId,
      from: { name: 'Zoë', email: 'zoe@example.org' },
      subject: 'Quarterly <b>figures</b>',
      text: 'Attached.',
      notify: true,
    })
    const shown = await server.next((event) => event.event === 'notify', { since })
    assert.match(String(shown.summary), /Zoë/)
    assert.match(String(shown.body), /Quarterly &lt;b&gt;figures&lt;\/b&gt;/)
    // Still hidden: the notification came from the tray, not from a window brought back.
    assert.equal((await app.invoke('plugin:window|is_visible')).value, false)
  })
})
