// Hidden in the tray the application lets go of its caches (the page's full messages, the engine's
// memory cache, the open message's body frame) and, a few seconds later, the web process collects
// its script heap and returns what it freed; new mail must still reach the user as a native
// notification afterwards, and the open message must be whole again when the window comes back.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { mailUser } from '../support/mailUser.ts'
import { OPEN_MESSAGE } from '../support/readerProbe.ts'
import { startService, type RunningService } from '../support/service.ts'
import { launchDesktop, startBus, stopAll, waitFor, type DesktopApp, type SessionBus } from './support/desktop.ts'
import { startPeer, type Peer } from './support/peers.ts'

/** Whether the reader's frame holds the message's body, whether the reader is attached to it, and its height. */
const FRAME_STATE = `const frame = document.querySelector('[data-testid="message-frame"]')
  const doc = frame.contentDocument
  const revision = doc && doc.documentElement && doc.documentElement.getAttribute('data-pelimo-document')
  return {
    body: !!doc && doc.getElementById('open-body') !== null,
    attached: revision !== null && revision === frame.dataset.attached,
    height: frame.getBoundingClientRect().height,
  }`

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
    const open = await service.control<{ message: { id: string } }>('POST', '/deliver', {
      accountId: user.accountId,
      subject: 'Open while hidden',
      html: '<p id="open-body">Read me <b>later</b></p>',
      notify: false,
    })
    await app.execute(`localStorage.setItem('pelimo.token', arguments[0]); location.reload()`, user.token)
    await waitFor('the mail workspace', () => app.execute<boolean>(`return document.querySelector('[data-testid="mail-page"]') !== null`))
    await waitFor('the realtime channel', async () => {
      const { connections } = await service.control<{ connections: { ready: boolean }[] }>('GET', '/ws')
      return connections.some((c) => c.ready)
    })
    const opened = await app.execute<{ ok: boolean; reason?: string }>(`return (${OPEN_MESSAGE})(arguments[0])`, {
      id: open.message.id,
      subject: 'Open while hidden',
      timeoutMs: 10_000,
    })
    assert.ok(opened.ok, opened.reason)
    const { height: frameHeight } = await app.execute<{ height: number }>(FRAME_STATE)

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
    // The open message's frame was emptied before the release, keeping its place in the reader.
    assert.deepEqual(await app.execute(FRAME_STATE), { body: false, attached: false, height: frameHeight })

    assert.equal((await app.invoke('plugin:window|show')).ok, true)
    await waitFor('the open message to be whole again', async () => {
      const state = await app.execute<{ body: boolean; attached: boolean }>(FRAME_STATE)
      return state.body && state.attached
    })
    assert.equal((await app.execute<{ height: number }>(FRAME_STATE)).height, frameHeight)
  })
})
