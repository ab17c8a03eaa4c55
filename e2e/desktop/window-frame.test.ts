// The page behaves like an application window inside the shell: no reload or zoom keys, no
// browser context menu where it offers nothing, and drag regions that act as a title bar.
import assert from 'node:assert/strict'
import { spawn, type ChildProcess } from 'node:child_process'
import { after, before, describe, test } from 'node:test'
import { startService, type RunningService } from '../support/service.ts'
import { launchDesktop, sleep, waitFor, type DesktopApp } from './support/desktop.ts'

const CONTROL = '\uE009'
const F5 = '\uE035'

/** Pressing `key` while the modifiers are held, as a keyboard would. */
function chord(modifiers: string[], key: string) {
  return [
    ...modifiers.map((value) => ({ type: 'keyDown', value })),
    { type: 'keyDown', value: key },
    { type: 'keyUp', value: key },
    ...modifiers.reverse().map((value) => ({ type: 'keyUp', value })),
  ]
}

function keyboard(...chords: ReturnType<typeof chord>[]) {
  return [{ type: 'key', id: 'keyboard', actions: chords.flat() }]
}

function mouse(x: number, y: number, button: number, clicks: number) {
  const presses = Array.from({ length: clicks }, () => [
    { type: 'pointerDown', button },
    { type: 'pointerUp', button },
  ]).flat()
  return [
    {
      type: 'pointer',
      id: 'mouse',
      parameters: { pointerType: 'mouse' },
      actions: [{ type: 'pointerMove', origin: 'viewport', x, y, duration: 0 }, ...presses],
    },
  ]
}

// Elements of the kinds the guards tell apart, at fixed places above everything else.
const FIXTURE = `
  document.getElementById('frame-fixture')?.remove()
  const fixture = document.createElement('div')
  fixture.id = 'frame-fixture'
  fixture.style.cssText = 'position:fixed;inset:0;z-index:20000;background:#fff;font:16px sans-serif'
  fixture.innerHTML = \`
    <div class="drag-region" style="position:absolute;left:0;top:0;width:600px;height:60px;background:#eee">
      <button id="fx-button" style="position:absolute;left:400px;top:10px;width:120px;height:40px">Button</button>
    </div>
    <p id="fx-text" style="position:absolute;left:20px;top:120px;margin:0">Plain words of the page</p>
    <input id="fx-input" value="editable" style="position:absolute;left:20px;top:180px;width:200px;height:30px" />
    <a id="fx-link" href="javascript:void(0)" style="position:absolute;left:20px;top:240px">A link</a>\`
  document.body.appendChild(fixture)
  window.__frameSeen = { keys: [], menus: {} }
  window.addEventListener('keydown', (event) => window.__frameSeen.keys.push(event.key), true)
  // Runs after the guards (added later, same phase): records their decision, then keeps the web
  // view's own menu closed, since the automation's synthetic release would pick its first entry.
  document.addEventListener('contextmenu', (event) => {
    window.__frameSeen.menus[event.target.id] = event.defaultPrevented
    event.preventDefault()
  })
  return true`

describe('the page as an application window', () => {
  let service: RunningService
  let app: DesktopApp
  let windowManager: ChildProcess | null = null

  before(async () => {
    service = await startService()
    // Maximising needs a window manager, as on any desktop.
    windowManager = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' })
    await sleep(500)
    app = await launchDesktop()
    await waitFor(
      'the application to start',
      () =>
        app.execute<boolean>(`return document.documentElement.classList.contains('native') && !document.getElementById('startup-splash')`),
      60_000,
    )
    await app.execute(FIXTURE)
  })

  after(async () => {
    await app?.stop()
    await service?.stop()
    windowManager?.kill('SIGTERM')
  })

  test('reload and zoom keys never reach the page; other keys do', async () => {
    await app.execute(`window.__frameMarker = 'still here'; window.__frameSeen.keys.length = 0; return true`)
    await app.actions(
      keyboard(
        chord([], F5),
        chord([CONTROL], 'r'),
        chord([CONTROL], '+'),
        chord([CONTROL], '='),
        chord([CONTROL], '-'),
        chord([CONTROL], '0'),
        chord([], 'x'),
      ),
    )
    await sleep(300)
    const after = await app.execute<{ keys: string[]; marker: string; zoom: number }>(
      `return { keys: window.__frameSeen.keys.filter((key) => key !== 'Control'), marker: window.__frameMarker, zoom: window.devicePixelRatio }`,
    )
    assert.deepEqual(after.keys, ['x'])
    assert.equal(after.marker, 'still here')
    assert.equal(after.zoom, 1)
  })

  test('the context menu is suppressed outside text fields and links', async () => {
    await app.actions(mouse(60, 130, 2, 1))
    await app.actions(mouse(60, 195, 2, 1))
    await app.actions(mouse(40, 248, 2, 1))
    const menus = await waitFor('three context menus', async () => {
      const seen = await app.execute<Record<string, boolean>>('return window.__frameSeen.menus')
      return Object.keys(seen).length >= 3 ? seen : undefined
    })
    assert.deepEqual(menus, { 'fx-text': true, 'fx-input': false, 'fx-link': false })
  })

  test('a double click on a drag region maximises the window; one on a button inside it does not', async () => {
    const maximized = async () => (await app.invoke('plugin:window|is_maximized')).value
    assert.equal(await maximized(), false)
    await app.actions(mouse(460, 30, 0, 2))
    await sleep(700)
    assert.equal(await maximized(), false)

    await app.actions(mouse(100, 30, 0, 2))
    await waitFor('the window to be maximised', async () => (await maximized()) === true, 5000)
  })
})
