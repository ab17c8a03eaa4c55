// The plug-ins the page reaches through the bridge, checked against real peers: the save dialog
// (answered at the keyboard) and the file system, the desktop's default applications, the
// autostart directory and the process itself.
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { basename, dirname, join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { promisify } from 'node:util'
import { startService, type RunningService } from '../support/service.ts'
import {
  APP_ID,
  createProfile,
  launchDesktop,
  launchPlain,
  startBus,
  sleep,
  stopAll,
  waitFor,
  type BridgeResult,
  type DesktopApp,
} from './support/desktop.ts'
import { installUrlHandler, type UrlHandler } from './support/url-handler.ts'

const run = promisify(execFile)

describe('desktop shell plug-ins', () => {
  let service: RunningService
  let app: DesktopApp
  let handler: UrlHandler
  const profile = createProfile()
  let scratch: string
  // A folder outside the home and temporary folders, as a second disk would be.
  let mount: string
  before(async () => {
    service = await startService()
    handler = installUrlHandler(profile, ['https', 'http', 'mailto', 'tel'], ['inode/directory'])
    app = await launchDesktop({ profile })
    scratch = mkdtempSync(join(tmpdir(), 'pelimo-fs-'))
    mount = mkdtempSync('/var/tmp/pelimo-mount-')
  })
  after(async () => {
    await stopAll(
      () => app?.stop(),
      () => service?.stop(),
      () => profile.remove(),
      () => rmSync(scratch, { recursive: true, force: true }),
      () => rmSync(mount, { recursive: true, force: true }),
    )
  })

  /** Opens the save dialog from the page, answers it at the keyboard (Return accepts what the
   *  dialog proposes, Escape cancels) and returns the page's result. */
  async function saveDialog(defaultPath: string, key: 'Return' | 'Escape'): Promise<BridgeResult> {
    const title = 'Pelimo test save'
    await app.execute(
      `window.__saved = undefined
       window.__PELIMO_BRIDGE__.invoke('plugin:dialog|save', { title: arguments[0], defaultPath: arguments[1] })
         .then((value) => (window.__saved = { ok: true, value }), (error) => (window.__saved = { ok: false, error: error.message }))`,
      title,
      defaultPath,
    )
    await waitFor('the save dialog', async () => (await app.windows(title)).some((w) => w.viewable))
    // The dialog may map before it takes keys; press again until it answers.
    return waitFor<BridgeResult>('the dialog to answer', async () => {
      if ((await app.windows(title)).some((w) => w.viewable)) await app.pressKey(title, key)
      return waitFor('the answer', () => app.execute<BridgeResult | false>('return window.__saved ?? false'), 2000).catch(
        () => undefined,
      )
    })
  }

  test('the page writes a file the user chose in the save dialog, once, even on another mount', async () => {
    const chosen = join(mount, 'Letter to Ann.txt')
    assert.deepEqual(await saveDialog(chosen, 'Return'), { ok: true, value: chosen })

    const bytes = Buffer.from([0, 1, 2, 250, 255])
    assert.deepEqual(await app.invoke('plugin:fs|write_file', { path: chosen, data: bytes.toString('base64') }), {
      ok: true,
      value: null,
    })
    assert.deepEqual(readFileSync(chosen), bytes)
    // The grant is spent: the page cannot overwrite the file later, nor write beside it.
    for (const path of [chosen, join(mount, 'beside.txt')]) {
      const again = await app.invoke('plugin:fs|write_file', { path, data: Buffer.from('changed').toString('base64') })
      assert.equal(again.ok, false, path)
      assert.match(again.error ?? '', /not chosen in the save dialog/)
    }
    assert.deepEqual(readFileSync(chosen), bytes)
    assert.equal(existsSync(join(mount, 'beside.txt')), false)

    // The saved file may be shown in its folder; nothing else may.
    assert.deepEqual(await app.invoke('plugin:opener|reveal_item_in_dir', { path: chosen }), { ok: true, value: null })
    // The desktop hands a local folder to its application as a path.
    await waitFor('the folder to open', async () => handler.opened().includes(mount))
    for (const path of [join(mount, 'beside.txt'), '/etc/passwd', profile.dir]) {
      const reveal = await app.invoke('plugin:opener|reveal_item_in_dir', { path })
      assert.equal(reveal.ok, false, path)
      assert.match(reveal.error ?? '', /not saved by the application/)
    }
  })

  test('a cancelled dialog answers null and grants nothing', async () => {
    assert.deepEqual(await saveDialog(join(mount, 'report.pdf'), 'Escape'), { ok: true, value: null })
    const write = await app.invoke('plugin:fs|write_file', { path: join(mount, 'report.pdf'), data: 'eA==' })
    assert.equal(write.ok, false)
    assert.equal(existsSync(join(mount, 'report.pdf')), false)
  })

  test('the page cannot steer the dialog into a hidden folder', async () => {
    const autostart = join(profile.dir, 'home', '.config', 'autostart')
    mkdirSync(autostart, { recursive: true })
    const result = await saveDialog(join(autostart, 'evil.desktop'), 'Return')
    // The user accepted what the dialog proposed: the name, in a folder of the dialog's choosing.
    assert.equal(result.ok, true)
    const path = String(result.value)
    assert.equal(basename(path), 'evil.desktop')
    assert.notEqual(dirname(path), autostart)
    assert.doesNotMatch(path, /\/\./)
    assert.equal(existsSync(join(autostart, 'evil.desktop')), false)
    const write = await app.invoke('plugin:fs|write_file', { path: join(autostart, 'evil.desktop'), data: 'eA==' })
    assert.equal(write.ok, false)
    assert.equal(existsSync(join(autostart, 'evil.desktop')), false)
  })

  test("reads stay inside the application's own folders, hidden files there excepted", async () => {
    const own = join(profile.env.XDG_DATA_HOME!, APP_ID)
    mkdirSync(own, { recursive: true })
    writeFileSync(join(own, 'notes.txt'), 'Hei, maailma ✓')
    writeFileSync(join(own, '.secret'), 'secret')
    assert.deepEqual(await app.invoke('plugin:fs|read_text_file', { path: join(own, 'notes.txt') }), {
      ok: true,
      value: 'Hei, maailma ✓',
    })
    assert.deepEqual(await app.invoke('plugin:fs|exists', { path: join(own, 'notes.txt') }), { ok: true, value: true })

    const outside = mkdtempSync('/var/tmp/pelimo-outside-')
    try {
      symlinkSync(outside, join(own, 'link-out'))
      writeFileSync(join(outside, 'secret'), 'secret')
      writeFileSync(join(scratch, 'id_ed25519'), 'key')
      for (const path of [
        join(own, '.secret'),
        join(own, 'link-out', 'secret'),
        join(own, '..', '..', 'config', 'mimeapps.list'),
        join(scratch, 'id_ed25519'),
        '/etc/passwd',
        'relative.txt',
      ]) {
        for (const command of ['plugin:fs|read_text_file', 'plugin:fs|read_file', 'plugin:fs|read_dir', 'plugin:fs|exists']) {
          const read = await app.invoke(command, { path })
          assert.equal(read.ok, false, `${command} ${path}`)
          assert.match(read.error ?? '', /outside the allowed scope|hidden/, `${command} ${path}`)
        }
      }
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

  test('a message dialog is a native window; closing it answers null', async () => {
    for (const [command, expected] of [['plugin:dialog|message', null]] as const) {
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

  test('the updater asks the service: nothing offered answers null, an unknown update is refused', async () => {
    assert.deepEqual(await app.invoke('plugin:updater|check'), { ok: true, value: null })
    assert.deepEqual(await app.invoke('plugin:updater|download_and_install', { rid: 99 }), {
      ok: false,
      error: 'no such update: check for updates again',
    })
  })

  test('the window never leaves the application: a followed web link goes to the default application, the rest is ignored', async () => {
    const before = handler.opened().length
    await app.execute('window.__samePage = true')
    // Navigations nobody clicked are ignored: a script's location, a form, a file, another scheme.
    await app.execute(`location.href = arguments[0] + '/'`, service.url)
    await app.execute(`location.href = 'file:///etc/passwd'`)
    await app.execute(`const form = document.createElement('form')
      form.action = 'https://example.com/form'
      document.body.append(form)
      form.submit()`)
    // Links the user follows with a real click: only the web link leaves, for the default application.
    for (const [href, expected] of [
      ['ssh://example.com/', null],
      ['https://example.com/followed', 'https://example.com/followed'],
    ] as const) {
      await app.execute(
        `document.getElementById('pelimo-test-overlay')?.remove()
         const a = document.createElement('a')
         a.id = 'pelimo-test-overlay'
         a.href = arguments[0]
         a.style.cssText = 'position:fixed;inset:0;z-index:30000;background:#fff'
         document.body.append(a)`,
        href,
      )
      await app.actions([
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [
            { type: 'pointerMove', origin: 'viewport', x: 300, y: 300, duration: 0 },
            { type: 'pointerDown', button: 0 },
            { type: 'pointerUp', button: 0 },
          ],
        },
      ])
      if (expected) await waitFor('the followed link', async () => handler.opened().includes(expected))
    }
    await app.execute(`document.getElementById('pelimo-test-overlay')?.remove()`)
    assert.deepEqual(handler.opened().slice(before), ['https://example.com/followed'])
    assert.equal(await app.execute('return location.origin + location.pathname'), 'app://pelimo/index.html')
    assert.equal(await app.execute('return window.__samePage'), true)
    assert.equal(await app.execute('return typeof window.__PELIMO_BRIDGE__'), 'object')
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

describe('a crashed page process', () => {
  test('is replaced by a new one that loads the page again, instead of leaving a blank window', async () => {
    const bus = await startBus()
    const profile = createProfile()
    // The shell's debug log says when a page has loaded.
    const app = launchPlain(bus, profile, [], { G_MESSAGES_DEBUG: 'pelimo' })
    const loads = () => app.output().split('page loaded').length - 1
    const pageProcesses = async () =>
      (await run('pgrep', ['-P', String(app.pid), '-f', 'WebKitWebProcess']).catch(() => ({ stdout: '' }))).stdout
        .split('\n')
        .filter(Boolean)
        .map(Number)
    try {
      await waitFor('the page to load', async () => loads() === 1, 60_000)
      const crashed = await pageProcesses()
      assert.ok(crashed.length > 0, 'the page runs in a process of its own')
      for (const pid of crashed) process.kill(pid, 'SIGKILL')
      await waitFor('the page to load again', async () => loads() === 2, 60_000)
      const now = await pageProcesses()
      assert.ok(now.length > 0 && now.every((pid) => !crashed.includes(pid)), `${crashed} -> ${now}`)
    } finally {
      await stopAll(
        () => app.stop(),
        () => bus.stop(),
        () => profile.remove(),
      )
    }
  })
})
