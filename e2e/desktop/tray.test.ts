// The tray icon as a status-notifier host (our own test peer) sees it: its properties and menu,
// left click, the menu's three items, and a host that appears after the application.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { startService } from '../support/service.ts'
import {
  createProfile,
  launchDesktop,
  launchPlain,
  startBus,
  stopAll,
  waitFor,
  type DesktopApp,
  watchStartupMessages,
  type StartupMessages,
} from './support/desktop.ts'
import { startPeer, type Peer, type PeerEvent } from './support/peers.ts'
import { hideWindow, isVisible, launchWithTray, type DesktopWithTray } from './support/setups.ts'

const registered = (watcher: Peer) => watcher.next((e) => e.event === 'registered')

describe('tray icon', () => {
  let tray: DesktopWithTray | undefined
  let watcher: Peer
  let app: DesktopApp
  let registration: PeerEvent
  before(async () => {
    tray = await launchWithTray()
    ;({ watcher, app, registration } = tray)
  })
  after(() => tray?.stop())

  test('the icon is titled Pelimo, carries the application icon and a menu of three items', () => {
    const props = registration.properties as Record<string, unknown>
    assert.equal(props.Title, 'Pelimo')
    assert.equal((props.ToolTip as unknown[])[2], 'Pelimo')
    assert.equal(props.ItemIsMenu, false)
    assert.equal(props.Status, 'Active')
    // [width, height, bytes] of each size: ARGB, four bytes a pixel.
    assert.ok((props.IconPixmap as number[][]).some(([w, h, bytes]) => w === 32 && h === 32 && bytes === 32 * 32 * 4))
    const menu = registration.menu as { label: string; enabled?: boolean }[]
    assert.deepEqual(
      menu.map((item) => item.label),
      ['Открыть Pelimo', 'Новое письмо', 'Выйти'],
    )
    assert.ok(menu.every((item) => item.enabled !== false))
  })

  test('a left click brings the hidden window back; a right click does not', async () => {
    await hideWindow(app)
    await watcher.command({ cmd: 'context-menu' })
    assert.equal(await isVisible(app), false)
    await watcher.command({ cmd: 'activate' })
    await waitFor('the window to come back', async () => (await isVisible(app)) === true)
  })

  test('closing the window leaves it in the tray, and a left click brings it back', async () => {
    await app.closeWindow()
    await waitFor('the window to go to the tray', async () => (await isVisible(app)) === false)
    await watcher.command({ cmd: 'activate' })
    await waitFor('the window to come back', async () => (await isVisible(app)) === true)
    assert.equal((await app.windows()).filter((w) => w.viewable).length, 1)
  })

  test('"Открыть Pelimo" brings the window back', async () => {
    await hideWindow(app)
    await watcher.command({ cmd: 'menu', label: 'Открыть Pelimo' })
    await waitFor('the window to come back', async () => (await isVisible(app)) === true)
  })

  test('"Новое письмо" shows the window and tells the page once, hidden or in front', async () => {
    await app.execute(`window.__compose = []
      await window.__PELIMO_BRIDGE__.listen('tray:compose', (payload) => window.__compose.push(payload))`)
    await hideWindow(app)
    await watcher.command({ cmd: 'menu', label: 'Новое письмо' })
    await waitFor('the window to come back', async () => (await isVisible(app)) === true)
    await waitFor('the page to hear of it', async () => (await app.execute<unknown[]>('return window.__compose')).length === 1)

    await watcher.command({ cmd: 'menu', label: 'Новое письмо' })
    await waitFor('the second one', async () => (await app.execute<unknown[]>('return window.__compose')).length === 2)
    assert.deepEqual(await app.execute('return window.__compose'), [null, null])
  })
})

describe('tray icon activation tokens', () => {
  let tray: DesktopWithTray | undefined
  let watcher: Peer
  let app: DesktopApp
  let startup: StartupMessages
  before(async () => {
    tray = await launchWithTray()
    ;({ watcher, app } = tray)
    startup = await watchStartupMessages()
  })
  after(() =>
    stopAll(
      () => startup?.stop(),
      () => tray?.stop(),
    ),
  )

  // A desktop that guards focus raises a window only with the token the host handed out for this
  // click; the window announces the token it took, as the window manager sees it.
  for (const [what, command] of [
    ['a left click', { cmd: 'activate' }],
    ['the menu\'s "Открыть Pelimo"', { cmd: 'menu', label: 'Открыть Pelimo' }],
    ['the menu\'s "Новое письмо"', { cmd: 'menu', label: 'Новое письмо' }],
  ] as const) {
    test(`${what} hands the host's token to the window it brings back`, async () => {
      const token = `tray-host-${command.cmd}-${Date.now()}`
      await hideWindow(app)
      const since = startup.messages.length
      await watcher.command({ ...command, token })
      await waitFor('the window to come back', async () => (await isVisible(app)) === true)
      await startup.next(`remove: ID="${token}"`, since)
    })
  }
})

describe('tray icon lifetime', () => {
  test('a host that appears after the start, or comes back after a restart, gets the icon', async () => {
    const service = await startService()
    const app = await launchDesktop({ trayHost: false })
    try {
      for (const round of ['late', 'restarted']) {
        const watcher = await startPeer('status_notifier_watcher.py', app.bus.address)
        try {
          const seen = await registered(watcher)
          assert.equal((seen.properties as Record<string, unknown>).Title, 'Pelimo', round)
        } finally {
          await watcher.stop()
        }
      }
    } finally {
      await app.stop()
      await service.stop()
    }
  })

  test('"Выйти" ends the process with status 0 even when it sits hidden in the tray', async () => {
    const bus = await startBus()
    const profile = createProfile()
    const watcher = await startPeer('status_notifier_watcher.py', bus.address)
    const app = launchPlain(bus, profile, ['--hidden'])
    try {
      await registered(watcher)
      await watcher.command({ cmd: 'menu', label: 'Выйти' })
      assert.equal(await app.exited, 0, app.output())
    } finally {
      await app.stop()
      await watcher.stop()
      await bus.stop()
      profile.remove()
    }
  })
})
