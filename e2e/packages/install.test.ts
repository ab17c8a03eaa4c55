// The Debian packages as an administrator meets them: both are built (the desktop application from
// the tests' shell build, so that it speaks to the test port and trusts the test update key),
// installed with apt-get, run, and removed again. Needs root, a display and a session bus:
// `make test-packages` runs it under xvfb-run and dbus-run-session.
import assert from 'node:assert/strict'
import { execFile, spawn, type ChildProcess } from 'node:child_process'
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { createServer, type Server } from 'node:http'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { promisify } from 'node:util'
import { after, before, describe, test } from 'node:test'
import { holdChild } from '../support/openResources.ts'
import { repoRoot, startService, TEST_PORT, type RunningService } from '../support/service.ts'
import { launchDesktop, shellBuild, waitFor, WINDOW_TITLE, APP_ID, type DesktopApp } from '../desktop/support/desktop.ts'
import { minisign, releaseComment } from '../desktop/support/minisign.ts'

const run = promisify(execFile)
const PACKAGES = ['pelimo', 'pelimo-service']
const UNIT = '/lib/systemd/system/pelimo-service.service'
const SETTINGS = '/etc/pelimo/service.env'
const DATA = '/var/lib/pelimo'
const ENTRY = `${APP_ID}.desktop`
const PACKAGE_MANAGER = "belongs to the system's package manager: update it through the package manager."

const apt = (...args: string[]) =>
  run('apt-get', ['-y', '-q', '-o', 'DPkg::Lock::Timeout=300', ...args], {
    env: { ...process.env, DEBIAN_FRONTEND: 'noninteractive' },
    maxBuffer: 16 << 20,
  })
const status = async (pkg: string) =>
  (await run('dpkg-query', ['-W', '-f=${Status}', pkg]).catch(() => ({ stdout: 'not-installed' }))).stdout.trim()
const installedFiles = async (pkg: string) =>
  (await run('dpkg-query', ['-L', pkg])).stdout.split('\n').filter((path) => path && !statSync(path).isDirectory())

/** A systemd unit's [Service] settings, each key with all its values in order. */
function unitSettings(text: string): Map<string, string[]> {
  const settings = new Map<string, string[]>()
  let section = ''
  for (const line of text.split('\n')) {
    const header = /^\[(.+)\]$/.exec(line.trim())
    if (header) section = header[1]!
    const pair = /^([A-Za-z]+)=(.*)$/.exec(line)
    if (section === 'Service' && pair) settings.set(pair[1]!, [...(settings.get(pair[1]!) ?? []), pair[2]!])
  }
  return settings
}

/** An EnvironmentFile's assignments (comments and blank lines skipped), as systemd reads them. */
function environmentFile(text: string): Record<string, string> {
  const env: Record<string, string> = {}
  for (const line of text.split('\n')) {
    const pair = /^\s*([A-Za-z_][A-Za-z0-9_]*)=(.*)$/.exec(line)
    if (pair) env[pair[1]!] = pair[2]!.trim()
  }
  return env
}

describe('the Debian packages, installed, run and removed', { concurrency: false }, () => {
  let out: string
  let home: string
  let version: string
  let service: ChildProcess | undefined
  let serviceOutput = ''
  let token: string
  let app: DesktopApp | undefined
  let standIn: RunningService | undefined
  let packages: Server | undefined
  let listed: Record<string, string[]> = {}

  before(async () => {
    assert.equal(process.getuid?.(), 0, 'installing packages needs root: run `make test-packages` as root')
    for (const pkg of PACKAGES) assert.equal(await status(pkg), 'not-installed', `${pkg} is installed already`)
    version = /^PELIMO_VERSION:STRING=(.+)$/m.exec(readFileSync(join(shellBuild, 'CMakeCache.txt'), 'utf8'))![1]!
    out = mkdtempSync(join(tmpdir(), 'pelimo-debs-'))
    home = mkdtempSync(join(tmpdir(), 'pelimo-home-'))
    await run(join(repoRoot, 'packaging/deb/build-desktop'), [shellBuild, version, out], { cwd: repoRoot })
    await run(join(repoRoot, 'packaging/deb/build-service'), [version, out], { cwd: repoRoot })
    const debs = readdirSync(out).filter((name) => name.endsWith('.deb'))
    assert.equal(debs.length, 2, debs.join(', '))
    await apt('install', '--no-install-recommends', ...debs.map((name) => join(out, name)))
    for (const pkg of PACKAGES) listed[pkg] = await installedFiles(pkg)
  })

  after(async () => {
    service?.kill('SIGKILL')
    const pid = await app?.pid().catch(() => null)
    if (pid) process.kill(pid, 'SIGTERM')
    await app?.stop().catch(() => undefined)
    await standIn?.stop()
    await new Promise<void>((resolve) => (packages ? packages.close(() => resolve()) : resolve()))
    // Whatever a failed step left: the packages, the data and the user the service package made.
    const installed = []
    for (const pkg of PACKAGES) if ((await status(pkg)) !== 'not-installed') installed.push(pkg)
    if (installed.length) await apt('purge', ...installed)
    rmSync(DATA, { recursive: true, force: true })
    await run('deluser', ['--system', '--quiet', 'pelimo']).catch(() => undefined)
    await run('delgroup', ['--system', '--quiet', 'pelimo']).catch(() => undefined)
    for (const dir of [out, home]) if (dir) rmSync(dir, { recursive: true, force: true })
  })

  test('the service starts as its unit starts it and answers on its port', async () => {
    // As an administrator would: uncomment settings in the installed configuration file.
    const settings = readFileSync(SETTINGS, 'utf8')
    assert.equal(statSync(SETTINGS).mode & 0o777, 0o600)
    writeFileSync(
      SETTINGS,
      settings.replace(/^#PELIMO_PORT=.*$/m, `PELIMO_PORT=${TEST_PORT}`).replace(/^#PELIMO_EMAIL_VERIFICATION=.*$/m, 'PELIMO_EMAIL_VERIFICATION=0'),
    )
    const unit = unitSettings(readFileSync(UNIT, 'utf8'))
    for (const [key, value] of [['ProtectSystem', 'strict'], ['NoNewPrivileges', 'yes'], ['StateDirectory', 'pelimo']] as const)
      assert.deepEqual(unit.get(key), [value], key)
    const [user] = unit.get('User')!
    const [group] = unit.get('Group')!
    const [envFile] = unit.get('EnvironmentFile')!
    const [command, ...args] = unit.get('ExecStart')![0]!.split(' ')
    const env: Record<string, string> = { PATH: '/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin', LANG: 'C.UTF-8' }
    for (const assignment of unit.get('Environment') ?? []) Object.assign(env, environmentFile(assignment))
    Object.assign(env, environmentFile(readFileSync(envFile!, 'utf8')), { PELIMO_EXIT_WITH_INPUT: '1' })

    service = spawn('setpriv', [`--reuid=${user}`, `--regid=${group}`, '--init-groups', '--no-new-privs', command!, ...args], {
      cwd: '/',
      env,
      stdio: ['pipe', 'pipe', 'pipe'],
    })
    holdChild('the installed service', service)
    service.stdout!.on('data', (chunk: Buffer) => (serviceOutput += chunk.toString()))
    service.stderr!.on('data', (chunk: Buffer) => (serviceOutput += chunk.toString()))
    const url = `http://127.0.0.1:${TEST_PORT}`
    await waitFor(`the service's start line (${serviceOutput})`, async () => {
      assert.equal(service!.exitCode, null, `the service exited:\n${serviceOutput}`)
      return serviceOutput.includes(`Pelimo service: ${url} (data in ${DATA}`)
    }, 30_000)

    const owner = (await run('id', ['-u', user!])).stdout.trim()
    const runningAs = /^Uid:\s+(\d+)/m.exec(readFileSync(`/proc/${service.pid}/status`, 'utf8'))![1]
    assert.equal(runningAs, owner)
    assert.equal(String(statSync(join(DATA, 'pelimo.sqlite')).uid), owner)

    const signup = await fetch(`${url}/api/v1/auth/signup`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ email: 'owner@example.org', password: 'a long enough password', device: { name: 'Package test', platform: 'linux' } }),
    })
    assert.equal(signup.status, 201, await signup.clone().text())
    token = ((await signup.json()) as { token: string }).token
    assert.ok(token)
  })

  test('the desktop entry makes Pelimo the handler of mailto: links', async () => {
    const env = {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_DATA_HOME: join(home, 'data'),
      XDG_DATA_DIRS: '/usr/share',
      XDG_CURRENT_DESKTOP: '',
    }
    const entry = readFileSync(`/usr/share/applications/${ENTRY}`, 'utf8')
    assert.match(entry, /^MimeType=x-scheme-handler\/pelimo;x-scheme-handler\/mailto;$/m)
    assert.match(entry, /^Exec=\/usr\/bin\/pelimo %U$/m)
    await run('xdg-mime', ['default', ENTRY, 'x-scheme-handler/mailto'], { env })
    const { stdout } = await run('xdg-mime', ['query', 'default', 'x-scheme-handler/mailto'], { env })
    assert.equal(stdout.trim(), ENTRY)
    const { stdout: gio } = await run('gio', ['mime', 'x-scheme-handler/mailto'], { env })
    assert.match(gio, new RegExp(`^Default application for .*: ${ENTRY.replaceAll('.', '\\.')}$`, 'm'))
  })

  test('the installed application opens its window and reaches the installed service', async () => {
    app = await launchDesktop({ binary: '/usr/bin/pelimo' })
    const pid = await app.pid()
    assert.ok(pid)
    assert.equal(readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0], '/usr/bin/pelimo')
    await waitFor('the window to be shown', async () => (await app!.windows(WINDOW_TITLE)).some((w) => w.viewable))

    // The page's own request, from the desktop's origin, to the service it was built for.
    const me = await app.execute<{ status: number; email: string }>(
      `const reply = await fetch(arguments[0] + '/api/v1/me', { headers: { Authorization: 'Bearer ' + arguments[1] } })
       return { status: reply.status, email: (await reply.json()).email }`,
      `http://127.0.0.1:${TEST_PORT}`,
      token,
    )
    assert.deepEqual(me, { status: 200, email: 'owner@example.org' })
    // Signed in, the UI leaves the sign-in screen for a signed-in one.
    await app.execute(`localStorage.setItem('pelimo.token', arguments[0]); location.reload()`, token)
    const path = await waitFor('a signed-in screen', async () => {
      const where = await app!.execute<string>('return location.pathname')
      return where === '/welcome' || where.startsWith('/mail') ? where : false
    }, 30_000)
    assert.ok(path)
  })

  test('its updater refuses to replace the system installation and names the package manager', async () => {
    // The packaged service offers no updates yet: the stand-in service, on the same port, offers a
    // correctly signed later release, so that only the installation's owner can be the refusal.
    service!.kill('SIGTERM')
    await new Promise((resolve) => (service!.exitCode === null ? service!.once('exit', resolve) : resolve(null)))
    standIn = await startService()
    const tree = join(out, 'tree')
    await run('cmake', ['--install', shellBuild, '--prefix', tree])
    await run('tar', ['-czf', join(out, 'update.tar.gz'), '-C', tree, '.'])
    const archive = readFileSync(join(out, 'update.tar.gz'))
    packages = createServer((_req, res) => res.writeHead(200, { 'Content-Type': 'application/gzip' }).end(archive))
    await new Promise<void>((resolve) => packages!.listen(0, '127.0.0.1', resolve))
    const next = '99.0.0'
    await standIn.control('PUT', '/update', {
      version: next,
      url: `http://127.0.0.1:${(packages.address() as { port: number }).port}/update.tar.gz`,
      signature: Buffer.from(minisign(archive, releaseComment(next))).toString('base64'),
    })
    const before = statSync('/usr/bin/pelimo')

    const checked = await app!.invoke('plugin:updater|check')
    assert.equal(checked.ok, true, checked.error)
    const { rid } = checked.value as { rid: number; version: string }
    const installed = await app!.invoke('plugin:updater|download_and_install', { rid })
    assert.equal(installed.ok, false)
    assert.equal(installed.error, `This installation (/usr/bin/pelimo) ${PACKAGE_MANAGER}`)
    const now = statSync('/usr/bin/pelimo')
    assert.deepEqual([now.ino, now.mtimeMs], [before.ino, before.mtimeMs])
    assert.deepEqual(readdirSync('/usr').filter((name) => name.startsWith('.pelimo-update')), [])
  })

  test('removing keeps only the settings and the data; purging keeps only the data', async () => {
    const pid = await app!.pid()
    if (pid) process.kill(pid, 'SIGTERM')
    await app!.stop().catch(() => undefined)
    app = undefined

    await apt('remove', ...PACKAGES)
    assert.equal(await status('pelimo'), 'not-installed')
    assert.equal(await status('pelimo-service'), 'deinstall ok config-files')
    const left = (pkg: string) => listed[pkg]!.filter((path) => existsSync(path))
    assert.deepEqual(left('pelimo'), [])
    assert.deepEqual(left('pelimo-service'), [SETTINGS])
    assert.match(readFileSync(SETTINGS, 'utf8'), new RegExp(`^PELIMO_PORT=${TEST_PORT}$`, 'm'), 'the changed settings are kept')
    for (const dir of ['/usr/lib/pelimo', '/usr/lib/pelimo-service', '/usr/share/doc/pelimo', '/usr/share/doc/pelimo-service'])
      assert.equal(existsSync(dir), false, dir)
    assert.ok(existsSync(join(DATA, 'pelimo.sqlite')))

    await apt('purge', 'pelimo-service')
    assert.equal(await status('pelimo-service'), 'not-installed')
    assert.equal(existsSync('/etc/pelimo'), false)
    // Users' accounts and the key that opens their mailbox passwords stay for the administrator.
    assert.ok(existsSync(join(DATA, 'pelimo.sqlite')))
    assert.ok(existsSync(join(DATA, 'service.key')))
  })
})
