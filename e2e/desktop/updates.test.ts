// Signed self-update of an installed copy: Pelimo installed with `cmake --install` into a
// user-owned prefix, the local service offering a later build signed with the test key, and
// "Install and restart" from the sidebar. A tampered package, and a correctly signed old package
// offered as a later version, are refused and the running version stays; the good one replaces the
// installation and the process restarts into it. A check whose reply is too large is cut short.
import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { execFile } from 'node:child_process'
import { copyFileSync, mkdtempSync, readFileSync, readlinkSync, rmSync, statSync } from 'node:fs'
import { createServer, type Server, type ServerResponse } from 'node:http'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { promisify } from 'node:util'
import { after, before, describe, test } from 'node:test'
import { DEMO_EMAIL } from '../../devservice/seed.ts'
import { startService, TEST_PORT, type RunningService } from '../support/service.ts'
import { launchDesktop, shellBuild, startBus, waitFor, type DesktopApp } from './support/desktop.ts'
import { startPeer } from './support/peers.ts'
import { minisign, releaseComment } from './support/minisign.ts'

const run = promisify(execFile)
const sha256 = (data: Buffer) => createHash('sha256').update(data).digest('hex')
const NEXT_VERSION = '1.0.1'

describe('signed self-update of a user-owned installation', () => {
  let service: RunningService
  let prefix: string
  let stage: string
  let packages: Server
  let app: DesktopApp | undefined
  let served: Buffer
  let good: Buffer
  let old: Buffer
  let nextBuild: string
  let packageBase: string

  before(async () => {
    service = await startService()
    prefix = mkdtempSync(join(tmpdir(), 'pelimo-installed-'))
    await run('cmake', ['--install', shellBuild, '--prefix', prefix])
    // The package: the same installation tree, with the later build's executable.
    stage = mkdtempSync(join(tmpdir(), 'pelimo-package-'))
    await run('cmake', ['--install', shellBuild, '--prefix', join(stage, 'tree')])
    nextBuild = sha256(readFileSync(join(shellBuild, 'tests', 'pelimo-test-next')))
    copyFileSync(join(shellBuild, 'tests', 'pelimo-test-next'), join(stage, 'tree', 'bin', 'pelimo'))
    await run('tar', ['-czf', join(stage, 'pelimo.tar.gz'), '-C', join(stage, 'tree'), '.'])
    good = readFileSync(join(stage, 'pelimo.tar.gz'))
    // The running release as its own package: signed in its day, for its own version.
    await run('tar', ['-czf', join(stage, 'old.tar.gz'), '-C', prefix, '.'])
    old = readFileSync(join(stage, 'old.tar.gz'))
    served = Buffer.from(good)
    served[served.length >> 1]! ^= 0x01 // tampered until a test switches to the good archive
    packages = createServer((req, res) =>
      res.writeHead(200, { 'Content-Type': 'application/gzip' }).end(req.url === '/old.tar.gz' ? old : served),
    )
    await new Promise<void>((resolve) => packages.listen(0, '127.0.0.1', resolve))
    packageBase = `http://127.0.0.1:${(packages.address() as { port: number }).port}`
    await offer(NEXT_VERSION, `${packageBase}/pelimo.tar.gz`, minisign(good, releaseComment(NEXT_VERSION)))

    app = await launchDesktop({ binary: join(prefix, 'bin', 'pelimo') })
    const login = await fetch(`${service.url}/api/v1/auth/login`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ email: DEMO_EMAIL, password: 'pelimo-demo', device: { name: 'Desktop test', platform: 'linux' } }),
    })
    const { token } = (await login.json()) as { token: string }
    await app.execute(`localStorage.setItem('pelimo.token', arguments[0]); location.reload()`, token)
  })

  after(async () => {
    const pid = await app?.pid()
    if (pid) process.kill(pid, 'SIGTERM')
    await app?.stop().catch(() => undefined)
    await new Promise<void>((resolve) => (packages ? packages.close(() => resolve()) : resolve()))
    await service?.stop()
    for (const dir of [prefix, stage]) if (dir) rmSync(dir, { recursive: true, force: true })
  })

  // What the local service's update endpoint offers from now on.
  async function offer(version: string, url: string, signature: string) {
    const offered = await fetch(`${service.url}/__dev/update`, {
      method: 'PUT',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ version, url, signature: Buffer.from(signature).toString('base64') }),
    })
    assert.equal(offered.status, 204)
  }

  const notice = () =>
    app!.execute<{ text: string; button: string; disabled: boolean } | null>(`
      const box = document.querySelector('[data-testid=update-notice]')
      if (!box) return null
      const button = box.querySelector('button')
      return { text: box.querySelector('p').textContent, button: button.textContent.trim(), disabled: button.disabled }`)
  const click = () => app!.execute(`document.querySelector('[data-testid=update-notice] button').click()`)

  const failure = () =>
    waitFor('the failure to be shown', () =>
      app!.execute<string | false>(`return [...document.querySelectorAll('[data-testid=toast]')]
        .map((e) => e.textContent).find((t) => t.includes('could not be installed')) ?? false`),
    )
  // A fresh page checks again at its start and shows what the endpoint offers now.
  const reloadUntilOffered = async (version: string) => {
    await app!.execute('location.reload()')
    await waitFor(`the sidebar to offer ${version}`, async () => (await notice())?.text === `Update ${version} is available`, 30_000)
  }

  test('a correctly signed old package offered as a later version is refused and nothing is replaced', async () => {
    const downgrade = '99.0.0'
    await offer(downgrade, `${packageBase}/old.tar.gz`, minisign(old, releaseComment('1.0.0')))
    await reloadUntilOffered(downgrade)
    const exe = join(prefix, 'bin', 'pelimo')
    const before = statSync(exe)
    const pid = await app!.pid()

    await click()
    assert.match(await failure(), /the update was refused: its signature is for version 1\.0\.0, not the offered 99\.0\.0/)
    assert.deepEqual(await notice(), { text: `Update ${downgrade} is available`, button: 'Install and restart', disabled: false })
    // The very file stays (a switched-in file would be a new one) and the process did not restart.
    const after = statSync(exe)
    assert.deepEqual([after.ino, after.mtimeMs], [before.ino, before.mtimeMs])
    assert.equal(await app!.pid(), pid)

    await offer(NEXT_VERSION, `${packageBase}/pelimo.tar.gz`, minisign(good, releaseComment(NEXT_VERSION)))
    await reloadUntilOffered(NEXT_VERSION)
  })

  test('a tampered package is refused: the old version runs on and the button is free again', async () => {
    const offer = await waitFor('the sidebar to offer the update', async () => (await notice()) ?? false, 30_000)
    assert.equal(offer.text, `Update ${NEXT_VERSION} is available`)
    assert.deepEqual([offer.button, offer.disabled], ['Install and restart', false])
    const installed = sha256(readFileSync(join(prefix, 'bin', 'pelimo')))

    await click()
    assert.match(await failure(), /the update was refused: the signature does not match the file/)
    assert.deepEqual(await notice(), { text: `Update ${NEXT_VERSION} is available`, button: 'Install and restart', disabled: false })
    assert.equal(sha256(readFileSync(join(prefix, 'bin', 'pelimo'))), installed)
    assert.deepEqual(await app!.invoke('plugin:app|version'), { ok: true, value: '1.0.0' })
  })

  test('"Install and restart" switches the signed package in and the process restarts into it', async () => {
    served = good
    const pid = await app!.pid()
    assert.ok(pid)
    await click().catch(() => undefined) // the page may go with the process before it answers
    const exe = join(prefix, 'bin', 'pelimo')
    // The same process (restarting replaces its image) now runs the installed file, and that file
    // is the later build; the restarted process owns the application's bus name again.
    await waitFor('the process to run the new executable', async () => {
      const running = readlinkSync(`/proc/${pid}/exe`)
      return running === exe && sha256(readFileSync(`/proc/${pid}/exe`)) === nextBuild && (await app!.pid()) === pid
    }, 30_000)
    assert.equal(sha256(readFileSync(exe)), nextBuild)
    assert.match(readFileSync(join(prefix, 'share', 'applications', 'com.vesko.Pelimo.desktop'), 'utf8'), new RegExp(`Exec=${exe} %U`))
  })
})

// The update check's reply is read in pieces up to a cap, so an endpoint that answers without end
// (or announces a huge body) is refused once the cap is passed, not after the whole body has come.
describe('an oversized update check reply', () => {
  const TOTAL = 256 * 1024 * 1024
  const PIECE = Buffer.alloc(64 * 1024, 'a')
  // How much each reply had handed to the connection when it closed, and whether it was all.
  const replies: { written: number; whole: boolean; settled: boolean }[] = []
  let announce = false
  let endpoint: Server
  let app: DesktopApp | undefined

  // Streams TOTAL bytes of one long JSON string, pausing whenever the connection is full.
  async function stream(res: ServerResponse) {
    const reply = { written: 0, whole: false, settled: false }
    replies.push(reply)
    res.writeHead(200, { 'Content-Type': 'application/json', ...(announce ? { 'Content-Length': String(TOTAL) } : {}) })
    let closed = false
    let wake: (() => void) | undefined
    res.on('drain', () => wake?.())
    res.on('close', () => {
      closed = true
      reply.settled = true
      wake?.()
    })
    const head = Buffer.from('{"version":"9.0.0","notes":"')
    res.write(head)
    reply.written = head.length
    while (!closed && reply.written + PIECE.length <= TOTAL) {
      reply.written += PIECE.length
      if (!res.write(PIECE)) await new Promise<void>((resolve) => (wake = resolve))
    }
    if (!closed) {
      reply.whole = true
      res.end()
    }
  }

  before(async () => {
    // In place of the service: the shell's update endpoint lives at the test origin.
    endpoint = createServer((req, res) => {
      if (req.url?.startsWith('/api/v1/updates/')) void stream(res)
      else res.writeHead(404, { 'Content-Type': 'application/json' }).end('{"error":{"code":"not_found"}}')
    })
    await new Promise<void>((resolve) => endpoint.listen(TEST_PORT, '127.0.0.1', resolve))
    app = await launchDesktop()
  })

  after(async () => {
    await app?.stop().catch(() => undefined)
    endpoint?.closeAllConnections()
    await new Promise<void>((resolve) => (endpoint ? endpoint.close(() => resolve()) : resolve()))
  })

  for (const announced of [false, true]) {
    test(`is refused without reading it all (${announced ? 'length announced' : 'no length announced'})`, async () => {
      announce = announced
      const since = replies.length
      assert.deepEqual(await app!.invoke('plugin:updater|check'), { ok: false, error: "the update service's answer is too large" })
      const mine = replies.slice(since)
      assert.ok(mine.length > 0)
      await waitFor('the replies to end', async () => mine.every((r) => r.settled))
      for (const reply of mine) {
        assert.equal(reply.whole, false)
        assert.ok(reply.written < TOTAL / 4, `${reply.written} bytes were sent of ${TOTAL}`)
      }
    })
  }
})

// A driven window cannot stay hidden (the driver shows the window it drives), so the hidden case of
// the restart's arguments is covered by the shell's unit tests.
describe('a restart keeps what the user did, not what the first launch asked', () => {
  test('started hidden at login with a link, opened since: comes back shown, the link not delivered again', async () => {
    const service = await startService()
    const bus = await startBus()
    const watcher = await startPeer('status_notifier_watcher.py', bus.address)
    const app = await launchDesktop({ bus, args: ['--hidden', 'pelimo://mail/inbox/first-launch'] })
    try {
      await watcher.next((e) => e.event === 'registered')
      assert.equal((await app.invoke('plugin:window|show')).ok, true)
      const before = await app.busOwner()
      const since = watcher.events.length
      await app.execute(`setTimeout(() => window.__PELIMO_BRIDGE__.invoke('plugin:process|restart').catch(() => {}), 100)`)
      await waitFor('a new instance', async () => {
        const now = await app.busOwner()
        return now !== null && now !== before
      })
      // The new instance's tray item is up once its start is done.
      await watcher.next((e) => e.event === 'registered', { since })
      await waitFor('its window', async () => (await app.windows()).some((w) => w.viewable))
      const pid = await app.pid()
      assert.ok(pid)
      const args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean).slice(1)
      assert.deepEqual(args, [])
      process.kill(pid, 'SIGTERM')
    } finally {
      await app.stop().catch(() => undefined)
      await watcher.stop()
      await bus.stop()
      await service.stop()
    }
  })
})
