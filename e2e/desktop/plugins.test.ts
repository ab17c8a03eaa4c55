// The plug-ins the page reaches through the bridge, checked against real peers: the file system,
// the desktop's default applications, the autostart directory and the process itself.
import assert from 'node:assert/strict'
import { existsSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { startService, type RunningService } from '../support/service.ts'
import { createProfile, launchDesktop, sleep, waitFor, type DesktopApp } from './support/desktop.ts'
import { installUrlHandler, type UrlHandler } from './support/url-handler.ts'

describe('desktop shell plug-ins', () => {
  let service: RunningService
  let app: DesktopApp
  let handler: UrlHandler
  const profile = createProfile()
  let scratch: string
  before(async () => {
    service = await startService()
    handler = installUrlHandler(profile, ['https', 'http', 'mailto', 'tel'])
    app = await launchDesktop({ profile })
    scratch = mkdtempSync(join(tmpdir(), 'pelimo-fs-'))
  })
  after(async () => {
    await app?.stop()
    await service?.stop()
    profile.remove()
    rmSync(scratch, { recursive: true, force: true })
  })

  test('files are written and read inside the scope', async () => {
    const dir = join(scratch, 'saved')
    assert.deepEqual(await app.invoke('plugin:fs|mkdir', { path: dir, recursive: true }), { ok: true, value: null })
    const file = join(dir, 'letter.txt')
    assert.deepEqual(await app.invoke('plugin:fs|write_text_file', { path: file, contents: 'Hei, maailma ✓' }), {
      ok: true,
      value: null,
    })
    assert.equal(readFileSync(file, 'utf8'), 'Hei, maailma ✓')
    assert.deepEqual(await app.invoke('plugin:fs|read_text_file', { path: file }), { ok: true, value: 'Hei, maailma ✓' })
    const bytes = Buffer.from([0, 1, 2, 250, 255])
    const binary = join(dir, 'bytes.bin')
    assert.equal((await app.invoke('plugin:fs|write_file', { path: binary, data: bytes.toString('base64') })).ok, true)
    assert.deepEqual(readFileSync(binary), bytes)
    assert.deepEqual(await app.invoke('plugin:fs|read_file', { path: binary }), { ok: true, value: bytes.toString('base64') })
    assert.deepEqual(await app.invoke('plugin:fs|exists', { path: file }), { ok: true, value: true })
    const listing = (await app.invoke('plugin:fs|read_dir', { path: dir })).value as { name: string }[]
    assert.deepEqual(listing.map((e) => e.name).sort(), ['bytes.bin', 'letter.txt'])
  })

  test('paths that leave the scope are refused and nothing is written', async () => {
    const outside = mkdtempSync('/var/tmp/pelimo-outside-')
    try {
      symlinkSync(outside, join(scratch, 'link-out'))
      writeFileSync(join(outside, 'secret'), 'secret')
      for (const path of [
        join(scratch, '..', '..', 'etc', 'pelimo-test'),
        join(scratch, 'link-out', 'written'),
        join(scratch, 'link-out', 'secret'),
        '/etc/pelimo-test',
        'relative.txt',
      ]) {
        const write = await app.invoke('plugin:fs|write_text_file', { path, contents: 'x' })
        assert.equal(write.ok, false, path)
        assert.match(write.error ?? '', /outside the allowed scope/)
        const read = await app.invoke('plugin:fs|read_text_file', { path })
        assert.equal(read.ok, false, path)
      }
      assert.equal(existsSync(join(outside, 'written')), false)
      assert.equal(existsSync('/etc/pelimo-test'), false)
    } finally {
      rmSync(outside, { recursive: true, force: true })
    }
  })

  test('open_url hands links in scope to the default application and refuses others', async () => {
    assert.deepEqual(await app.invoke('plugin:opener|open_url', { url: 'https://example.com/a?b=c' }), {
      ok: true,
      value: null,
    })
    await waitFor('the handler to run', async () => handler.opened().includes('https://example.com/a?b=c'))
    for (const url of ['file:///etc/passwd', 'javascript:alert(1)', 'ssh://host', '/relative']) {
      assert.equal((await app.invoke('plugin:opener|open_url', { url })).ok, false, url)
    }
  })

  test('a "_blank" link and a Ctrl-click go to the default application, not into the window', async () => {
    const before = handler.opened().length
    await app.execute(`
      window.__samePage = true
      for (const [id, href, target] of [['blank', 'https://example.com/blank', '_blank'],
                                        ['plain', 'https://example.com/ctrl', ''],
                                        ['mail', 'mailto:ann@example.com', '_blank']]) {
        const a = document.createElement('a')
        a.id = 'pelimo-test-' + id
        a.href = href
        if (target) a.target = target
        a.textContent = id
        document.body.appendChild(a)
      }
      document.getElementById('pelimo-test-blank').click()
      document.getElementById('pelimo-test-plain').dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, ctrlKey: true }))
      document.getElementById('pelimo-test-mail').click()`)
    await waitFor('three links to open', async () => handler.opened().length >= before + 3)
    assert.deepEqual(handler.opened().slice(before).sort(), [
      'https://example.com/blank',
      'https://example.com/ctrl',
      'mailto:ann@example.com',
    ])
    // The window still shows the same document of the application.
    assert.equal(await app.execute('return location.origin + location.pathname'), 'app://pelimo/index.html')
    assert.equal(await app.execute('return window.__samePage'), true)
    assert.deepEqual(await app.invoke('plugin:window|get_all_windows'), { ok: true, value: ['main'] })
  })

  test('a click the page already handled is left alone', async () => {
    const before = handler.opened().length
    await app.execute(`
      const a = document.createElement('a')
      a.href = 'https://example.com/handled'
      a.target = '_blank'
      a.addEventListener('click', (event) => event.preventDefault())
      document.body.appendChild(a)
      a.click()`)
    await sleep(500)
    assert.equal(handler.opened().length, before)
  })

  test('start at login writes and removes an autostart entry that starts hidden', async () => {
    const entry = join(profile.env.XDG_CONFIG_HOME!, 'autostart', 'com.vesko.Pelimo.desktop')
    assert.deepEqual(await app.invoke('plugin:autostart|is_enabled'), { ok: true, value: false })
    assert.deepEqual(await app.invoke('plugin:autostart|enable'), { ok: true, value: null })
    const text = readFileSync(entry, 'utf8')
    assert.match(text, /^Exec=".*\/pelimo" "--hidden"$/m)
    assert.deepEqual(await app.invoke('plugin:autostart|is_enabled'), { ok: true, value: true })
    assert.deepEqual(await app.invoke('plugin:autostart|disable'), { ok: true, value: null })
    assert.equal(existsSync(entry), false)
    assert.deepEqual(await app.invoke('plugin:autostart|is_enabled'), { ok: true, value: false })
  })

  test('dialogs are native windows; closing a question answers false', async () => {
    for (const [command, expected] of [
      ['plugin:dialog|message', null],
      ['plugin:dialog|ask', false],
      ['plugin:dialog|confirm', false],
    ] as const) {
      const title = `Pelimo test ${command}`
      await app.execute(
        `window.__dialog = undefined
         window.__PELIMO_BRIDGE__.invoke(arguments[0], { title: arguments[1], message: 'Delete the draft?' })
           .then((value) => (window.__dialog = { value }), (error) => (window.__dialog = { error: error.message }))`,
        command,
        title,
      )
      await waitFor(`the ${command} dialog`, async () => (await app.windows(title)).some((w) => w.viewable))
      assert.equal(await app.execute('return window.__dialog'), null, 'the call waits for the user')
      await app.closeWindow(title)
      const answer = await waitFor('the answer', () => app.execute<{ value: unknown } | null>('return window.__dialog ?? false'))
      assert.deepEqual(answer, { value: expected }, command)
      assert.deepEqual(await app.windows(title), [])
    }
  })

  test('the updater is granted but says it is not available', async () => {
    const check = await app.invoke('plugin:updater|check')
    assert.equal(check.ok, false)
    assert.match(check.error ?? '', /not available/)
  })

  test('another origin loaded into the window gets no bridge', async () => {
    await app.execute(`location.href = arguments[0] + '/'`, service.url)
    await waitFor('the service page', async () => (await app.execute<string>('return location.origin')) === service.url)
    assert.equal(await app.execute(`return typeof window.__PELIMO_BRIDGE__ + ' ' + typeof window.webkit`), 'undefined undefined')
    await app.execute(`location.href = 'app://pelimo/index.html'`)
    await waitFor('the application page again', () =>
      app.execute<boolean>("return location.origin === 'app://pelimo' && !!window.__PELIMO_BRIDGE__"),
    )
  })

  test('process restart starts a new instance', async () => {
    const before = await app.busOwner()
    assert.ok(before)
    // The process ends right after the call, so the page may never see its answer.
    await app.execute(`setTimeout(() => window.__PELIMO_BRIDGE__.invoke('plugin:process|restart').catch(() => {}), 100)`)
    // The executable replaces itself: a new bus connection owns the application's name.
    const after = await waitFor('a new instance', async () => {
      const now = await app.busOwner()
      return now !== null && now !== before ? now : undefined
    })
    assert.notEqual(after, before)
    await waitFor('its window', async () => (await app.windows()).some((w) => w.viewable))
  })
})
