// The bridge as the page sees it: granted calls, refusals, argument checks, events, and who can reach it.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { repoRoot, startService, type RunningService } from '../support/service.ts'
import { launchDesktop, waitFor, type DesktopApp } from './support/desktop.ts'

/** The commands the UI's typed bridge client declares: every call the UI makes goes through it. */
function uiCommands(): string[] {
  const source = readFileSync(join(repoRoot, 'ui', 'foundation', 'platform', 'bridge.ts'), 'utf8')
  const block = source.match(/export interface BridgeCommands \{\n([\s\S]*?)\n\}/)?.[1] ?? ''
  return [...block.matchAll(/^ {2}'?([\w:|-]+)'?: \{/gm)].map((m) => m[1]!)
}

describe('desktop shell bridge', () => {
  let service: RunningService
  let app: DesktopApp
  before(async () => {
    service = await startService()
    app = await launchDesktop()
  })
  after(async () => {
    await app?.stop()
    await service?.stop()
  })

  test('the API object is frozen and the privileged handler is invisible to the page', async () => {
    const seen = await app.execute<Record<string, unknown>>(`
      const bridge = window.__PELIMO_BRIDGE__
      return {
        frozen: Object.isFrozen(bridge),
        keys: Object.keys(bridge).sort(),
        webkit: typeof window.webkit,
        replaced: (() => { try { window.__PELIMO_BRIDGE__ = null } catch {} return window.__PELIMO_BRIDGE__ === bridge })(),
      }`)
    assert.deepEqual(seen, { frozen: true, keys: ['invoke', 'listen'], webkit: 'undefined', replaced: true })
  })

  test('calls outside the granted set are refused', async () => {
    // Besides the framework's operations the access table leaves out, its questions and text writes:
    // the UI asks in its own dialogs and writes only what the save dialog granted.
    for (const command of [
      'plugin:app|set_app_theme',
      'plugin:webview|clear_all_browsing_data',
      'plugin:fs|remove',
      'plugin:dialog|ask',
      'plugin:dialog|confirm',
      'plugin:fs|write_text_file',
      'rm_rf',
    ]) {
      assert.deepEqual(await app.invoke(command), { ok: false, error: `command \`${command}\` is not allowed` })
    }
  })

  test('every operation the UI calls is granted to its page', async () => {
    const commands = uiCommands()
    for (const known of ['show_main_window', 'send_link_notification', 'plugin:fs|write_file', 'plugin:updater|check']) {
      assert.ok(commands.includes(known), `${known} in ${commands.join(', ')}`)
    }
    for (const command of commands) {
      // Arguments that are not an object are refused after the grant and before the command runs.
      const answer = await app.invoke(command, 'not-an-object' as unknown as Record<string, unknown>)
      const expected = command.startsWith('plugin:notification|')
        ? // The mobile shells' notification plug-in: the desktop posts through its own commands.
          `command \`${command}\` is not allowed`
        : `invalid arguments of command \`${command}\`: expected an object`
      assert.deepEqual(answer, { ok: false, error: expected }, command)
    }
  })

  test('a frame of another origin gets no bridge and cannot reach the handler', async () => {
    const seen = await app.execute<unknown>(`
      const frame = document.createElement('iframe')
      const answer = new Promise((resolve) => {
        const onMessage = (event) => {
          if (event.source !== frame.contentWindow) return
          window.removeEventListener('message', onMessage)
          resolve(event.data)
        }
        window.addEventListener('message', onMessage)
      })
      // Scripts without the same origin: the frame is of an opaque origin of its own, as a
      // message body's frame is.
      frame.setAttribute('sandbox', 'allow-scripts')
      frame.srcdoc = '<script>parent.postMessage({ origin: origin, bridge: typeof window.__PELIMO_BRIDGE__, ' +
        'webkit: typeof window.webkit }, "*")<\\/script>'
      document.body.appendChild(frame)
      const result = await Promise.race([answer, new Promise((r) => setTimeout(() => r('no answer'), 10000))])
      frame.remove()
      return result`)
    assert.deepEqual(seen, { origin: 'null', bridge: 'undefined', webkit: 'undefined' })
  })

  test('arguments are checked before a command runs', async () => {
    for (const count of [-1, 2.5, 4294967296, '3', null]) {
      const result = await app.invoke('set_badge', { count })
      assert.equal(result.ok, false)
      assert.match(result.error ?? '', /^invalid argument `count` of command `set_badge`: /)
    }
    const link = await app.invoke('send_link_notification', { title: 'Hi', body: 5, url: '/mail' })
    assert.equal(link.error, 'invalid argument `body` of command `send_link_notification`: expected a string')
  })

  test('the shell commands answer', async () => {
    assert.deepEqual(await app.invoke('show_main_window'), { ok: true, value: null })
    assert.deepEqual(await app.invoke('take_notification_link'), { ok: true, value: null })
    assert.deepEqual(await app.invoke('set_desktop_prefs', { closeToTray: true }), { ok: true, value: null })
    assert.deepEqual(await app.invoke('set_badge', { count: 3 }), { ok: true, value: null })
  })

  test('plug-in operations answer for the main window', async () => {
    assert.deepEqual(await app.invoke('plugin:app|name'), { ok: true, value: 'Pelimo' })
    assert.deepEqual(await app.invoke('plugin:app|version'), { ok: true, value: '1.0.0' })
    assert.deepEqual(await app.invoke('plugin:window|title'), { ok: true, value: 'Pelimo' })
    assert.deepEqual(await app.invoke('plugin:window|inner_size'), { ok: true, value: { width: 1200, height: 780 } })
    const outside = await app.invoke('plugin:fs|write_file', { path: '/etc/pelimo-test', data: 'eA==' })
    assert.equal(outside.ok, false)
    assert.match(outside.error ?? '', /not chosen in the save dialog/)
    const opener = await app.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' })
    assert.deepEqual(opener, { ok: false, error: 'url `file:///etc/passwd` is not allowed by the opener scope' })
  })

  test('events reach every listener of the page until it unlistens', async () => {
    const received = await app.execute<unknown[]>(`
      const bridge = window.__PELIMO_BRIDGE__
      const got = []
      const stopA = await bridge.listen('demo:event', (p) => got.push(['a', p]))
      await bridge.listen('demo:event', (p) => got.push(['b', p]))
      await bridge.listen('demo:other', (p) => got.push(['other', p]))
      await bridge.invoke('plugin:event|emit', { event: 'demo:event', payload: { n: 1 } })
      await new Promise((r) => setTimeout(r, 200))
      await stopA()
      await bridge.invoke('plugin:event|emit', { event: 'demo:event', payload: null })
      await new Promise((r) => setTimeout(r, 200))
      return got`)
    assert.deepEqual(received, [
      ['a', { n: 1 }],
      ['b', { n: 1 }],
      ['b', null],
    ])
  })

  test('frames get no bridge, not even a same-origin one', async () => {
    const frames = await app.execute<Record<string, string>>(`
      const frame = document.createElement('iframe')
      frame.srcdoc = '<p>message</p>'
      frame.setAttribute('sandbox', 'allow-same-origin')
      const loaded = new Promise((r) => frame.addEventListener('load', r, { once: true }))
      document.body.appendChild(frame)
      await loaded
      const win = frame.contentWindow
      const result = { bridge: typeof win.__PELIMO_BRIDGE__, webkit: typeof win.webkit }
      frame.remove()
      return result`)
    assert.deepEqual(frames, { bridge: 'undefined', webkit: 'undefined' })
  })

  test('page zoom stays 1.0 after load and after a reload', async () => {
    const metrics = `return { ratio: window.devicePixelRatio, width: window.innerWidth, height: window.innerHeight }`
    assert.deepEqual(await app.execute(metrics), { ratio: 1, width: 1200, height: 780 })
    await app.execute('window.__beforeReload = true; setTimeout(() => location.reload(), 0)')
    await waitFor('the old page to go', async () => (await app.execute('return window.__beforeReload')) !== true)
    await waitFor('the page to reload', () =>
      app.execute<boolean>("return document.readyState === 'complete' && !!window.__PELIMO_BRIDGE__"),
    )
    assert.deepEqual(await app.execute(metrics), { ratio: 1, width: 1200, height: 780 })
  })
})
