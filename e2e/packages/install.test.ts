// The Debian packages as an administrator meets them: installed with apt-get, run, and removed
// again; and the signed update packages the release makes, offered to the packaged application.
// `make test-packages` builds them first into PELIMO_TEST_PACKAGES with the release scripts (the
// desktop application from the tests' shell build, so that it speaks to the test port and trusts
// the test update key; the releases signed with that key) and runs this file as root under
// xvfb-run and dbus-run-session. It changes the machine (packages, a system user, a data folder)
// and undoes all of it, whatever fails.
import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { execFile, spawn, type ChildProcess } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { createServer, type Server } from 'node:http'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { promisify } from 'node:util'
import { after, before, describe, test } from 'node:test'
import { holdChild } from '../support/openResources.ts'
import { repoRoot, TEST_PORT } from '../support/service.ts'
import { launchDesktop, shellBuild, waitFor, WINDOW_TITLE, APP_ID, type DesktopApp } from '../desktop/support/desktop.ts'
import { runningArch } from '../desktop/support/minisign.ts'

const run = promisify(execFile)
const sha256 = (data: Buffer) => createHash('sha256').update(data).digest('hex')
const PACKAGES = ['pelimo', 'pelimo-service']
const UNIT = '/lib/systemd/system/pelimo-service.service'
const SETTINGS = '/etc/pelimo/service.env'
const DATA = '/var/lib/pelimo'
const USER = 'pelimo'
const ENTRY = `${APP_ID}.desktop`
const SERVICE_URL = `http://127.0.0.1:${TEST_PORT}`
const PACKAGE_MANAGER = "belongs to the system's package manager: update it through the package manager."
// Where the machine runs systemd, the unit itself is started; elsewhere (containers, CI) the test
// starts the unit's command as the unit would.
const SYSTEMD = existsSync('/run/systemd/system')
const isRoot = process.getuid?.() === 0

const apt = (args: string[], cwd = '/') =>
  run('apt-get', ['-y', '-q', '-o', 'DPkg::Lock::Timeout=120', ...args], {
    cwd,
    env: { ...process.env, DEBIAN_FRONTEND: 'noninteractive' },
    maxBuffer: 16 << 20,
  })
const status = async (pkg: string) =>
  (await run('dpkg-query', ['-W', '-f=${Status}', pkg]).catch(() => ({ stdout: 'not-installed' }))).stdout.trim()
const installedFiles = async (pkg: string) =>
  (await run('dpkg-query', ['-L', pkg])).stdout.split('\n').filter((path) => path && !statSync(path).isDirectory())
const userExists = () => run('getent', ['passwd', USER]).then(() => true, () => false)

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

/** The update endpoint of a service whose update folder holds the releases in `folder`. */
class UpdateFolder {
  offered: { version: string; file: string } | null = null
  private server: Server | undefined
  constructor(private readonly folder: string) {}

  async listen(port: number) {
    this.server = createServer((req, res) => {
      const path = new URL(req.url ?? '/', SERVICE_URL).pathname
      if (path.startsWith('/api/v1/updates/linux/')) {
        if (!this.offered) return res.writeHead(204).end()
        const { version, file } = this.offered
        return res.writeHead(200, { 'Content-Type': 'application/json' }).end(
          JSON.stringify({
            version,
            notes: '',
            pub_date: new Date().toISOString(),
            url: `${SERVICE_URL}/releases/${file}`,
            signature: readFileSync(join(this.folder, `${file}.minisig`)).toString('base64'),
          }),
        )
      }
      const name = /^\/releases\/([A-Za-z0-9._-]+)$/.exec(path)?.[1]
      if (name && existsSync(join(this.folder, name)))
        return res.writeHead(200, { 'Content-Type': 'application/gzip' }).end(readFileSync(join(this.folder, name)))
      res.writeHead(404).end()
    })
    await new Promise<void>((resolve) => this.server!.listen(port, '127.0.0.1', resolve))
  }

  close() {
    return new Promise<void>((resolve) => (this.server ? this.server.close(() => resolve()) : resolve()))
  }
}

// The suite's bound stays under the file's (`make test-packages` gives the file five minutes), so
// that its clean-up runs whatever step hangs: dpkg's triggers take a minute on a busy machine.
// Not as root the run reports one skipped test with the reason, never a pass.
if (!isRoot) test('the Debian packages, installed, run and removed', { skip: 'installing Debian packages needs root: run `make test-packages` as root (CI does)' }, () => undefined)
else describe('the Debian packages, installed, run and removed', { concurrency: false, timeout: 4 * 60_000 }, () => {
  const out = process.env.PELIMO_TEST_PACKAGES ? resolve(repoRoot, process.env.PELIMO_TEST_PACKAGES) : ''
  const releasesFolder = join(out, 'releases')
  let home: string
  let version: string
  let service: ChildProcess | undefined
  let serviceOutput = ''
  let token: string
  let app: DesktopApp | undefined
  let updates: UpdateFolder | undefined
  const listed: Record<string, string[]> = {}
  // What was on the machine before: the clean-up removes only what the test made.
  const made = { user: false, data: false, settings: false }

  before(async () => {
    assert.ok(out, 'PELIMO_TEST_PACKAGES names no folder of built packages: run `make test-packages`')
    for (const pkg of PACKAGES) assert.equal(await status(pkg), 'not-installed', `${pkg} is installed already`)
    assert.equal(await userExists(), false, `the user ${USER} exists already`)
    assert.equal(existsSync(DATA), false, `${DATA} exists already`)
    assert.equal(existsSync('/etc/pelimo'), false, '/etc/pelimo exists already')
    made.user = made.data = made.settings = true
    version = /^PELIMO_VERSION:STRING=(.+)$/m.exec(readFileSync(join(shellBuild, 'CMakeCache.txt'), 'utf8'))![1]!
    home = mkdtempSync(join(tmpdir(), 'pelimo-home-'))
    const debs = readdirSync(out).filter((name) => name.endsWith('.deb'))
    assert.deepEqual(debs.sort(), [`pelimo-service_${version}_amd64.deb`, `pelimo_${version}_amd64.deb`].sort())
    // As the README says: apt-get with the packages' paths, which pulls in what they depend on.
    await apt(['install', '--no-install-recommends', ...debs.map((name) => `./${name}`)], out)
    for (const pkg of PACKAGES) listed[pkg] = await installedFiles(pkg)
  })

  after(async () => {
    service?.kill('SIGKILL')
    if (SYSTEMD) await run('systemctl', ['stop', 'pelimo-service']).catch(() => undefined)
    const pid = await app?.pid().catch(() => null)
    if (pid) process.kill(pid, 'SIGTERM')
    await app?.stop().catch(() => undefined)
    await updates?.close()
    // Whatever a failed step left: the packages, and the data, settings and user the service's
    // package made (never what was there before the test).
    const installed = []
    for (const pkg of PACKAGES) if ((await status(pkg)) !== 'not-installed') installed.push(pkg)
    if (installed.length) await apt(['purge', ...installed])
    if (made.data) rmSync(DATA, { recursive: true, force: true })
    if (made.settings) rmSync('/etc/pelimo', { recursive: true, force: true })
    if (made.user) {
      await run('deluser', ['--system', '--quiet', USER]).catch(() => undefined)
      await run('delgroup', ['--system', '--quiet', USER]).catch(() => undefined)
    }
    if (home) rmSync(home, { recursive: true, force: true })
  })

  test('the configuration file offers every setting of the service, commented out', () => {
    const file = readFileSync(SETTINGS, 'utf8')
    assert.equal(statSync(SETTINGS).mode & 0o777, 0o600, 'the settings may hold passwords: root alone reads them')
    assert.deepEqual(Object.keys(environmentFile(file)), [], 'nothing is set: every line is a comment')
    // The service's own list of settings, less those for tests and the data folder the unit sets.
    const documented = [...readFileSync(join(repoRoot, 'service/README.md'), 'utf8').matchAll(/^\| `(PELIMO_[A-Z_]+)` \|(.*)$/gm)]
      .filter(([, name, row]) => name !== 'PELIMO_DATA_DIR' && !/\btests?\b/.test(row!))
      .map(([, name]) => name!)
    assert.ok(documented.includes('PELIMO_PORT'), documented.join(', '))
    for (const name of documented) assert.match(file, new RegExp(`^#${name}=`, 'm'), `${name} is offered`)
  })

  test('the service answers on its port, started by its unit', async () => {
    // As an administrator would: uncomment settings in the installed configuration file.
    const settings = readFileSync(SETTINGS, 'utf8')
    writeFileSync(
      SETTINGS,
      settings.replace(/^#PELIMO_PORT=.*$/m, `PELIMO_PORT=${TEST_PORT}`).replace(/^#PELIMO_EMAIL_VERIFICATION=.*$/m, 'PELIMO_EMAIL_VERIFICATION=0'),
    )
    const unit = unitSettings(readFileSync(UNIT, 'utf8'))
    for (const [key, value] of [['ProtectSystem', 'strict'], ['NoNewPrivileges', 'yes'], ['StateDirectory', 'pelimo'], ['User', USER]] as const)
      assert.deepEqual(unit.get(key), [value], key)

    let pid: number
    if (SYSTEMD) {
      await run('systemctl', ['restart', 'pelimo-service'])
      await waitFor('the service to answer', () => fetch(`${SERVICE_URL}/api/v1/me`).then((r) => r.status === 401, () => false), 30_000)
      pid = Number((await run('systemctl', ['show', '-P', 'MainPID', 'pelimo-service'])).stdout.trim())
    } else {
      const [group] = unit.get('Group')!
      const [umask] = unit.get('UMask')!
      const [envFile] = unit.get('EnvironmentFile')!
      const [command, ...args] = unit.get('ExecStart')![0]!.split(' ')
      const env: Record<string, string> = { PATH: '/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin', LANG: 'C.UTF-8' }
      for (const assignment of unit.get('Environment') ?? []) Object.assign(env, environmentFile(assignment))
      Object.assign(env, environmentFile(readFileSync(envFile!, 'utf8')), { PELIMO_EXIT_WITH_INPUT: '1' })
      // The unit's user, group, umask and no-new-privileges; its state directory the package made.
      service = spawn(
        'setpriv',
        [`--reuid=${USER}`, `--regid=${group}`, '--init-groups', '--no-new-privs', '/bin/sh', '-c', `umask ${umask} && exec "$0" "$@"`, command!, ...args],
        { cwd: '/', env, stdio: ['pipe', 'pipe', 'pipe'] },
      )
      holdChild('the installed service', service)
      service.stdout!.on('data', (chunk: Buffer) => (serviceOutput += chunk.toString()))
      service.stderr!.on('data', (chunk: Buffer) => (serviceOutput += chunk.toString()))
      await waitFor(`the service's start line`, async () => {
        assert.equal(service!.exitCode, null, `the service exited:\n${serviceOutput}`)
        return serviceOutput.includes(`Pelimo service: ${SERVICE_URL} (data in ${DATA}`)
      }, 30_000)
      pid = service.pid!
    }

    const owner = (await run('id', ['-u', USER])).stdout.trim()
    assert.equal(/^Uid:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))![1], owner)
    const database = statSync(join(DATA, 'pelimo.sqlite'))
    assert.equal(String(database.uid), owner)
    assert.equal(database.mode & 0o077, 0, 'the database is closed to other users')

    const signup = await fetch(`${SERVICE_URL}/api/v1/auth/signup`, {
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
       return { status: reply.status, email: (await reply.json()).user.email }`,
      SERVICE_URL,
      token,
    )
    assert.deepEqual(me, { status: 200, email: 'owner@example.org' })
    // Signed in, the UI leaves the sign-in screen for a signed-in one: with no mailbox yet, the
    // welcome screen (the router's paths are in the hash).
    await app.execute(`localStorage.setItem('pelimo.token', arguments[0]); location.reload()`, token)
    let where = ''
    await waitFor('the welcome screen', async () => {
      where = await app!.execute<string>('return location.hash')
      return where.startsWith('#/welcome')
    }, 30_000).catch((error: Error) => assert.fail(`${error.message}: the page is at "${where}"`))
  })

  // The releases for the update folder, made by the script `make release` runs and signed with
  // the test key: a later one, 99.0.0, and an older one, 0.9.0.
  const releaseFile = (release: string) => `pelimo-${release}-linux-${runningArch}.tar.gz`
  // The endpoint offers `version` with the package and signature of `release`.
  const offer = async (version: string, release = version) => {
    updates!.offered = { version, file: releaseFile(release) }
    const checked = await app!.invoke('plugin:updater|check')
    assert.equal(checked.ok, true, checked.error)
    return checked.value as { rid: number; version: string } | null
  }
  const install = async (version: string, release = version) => {
    const offered = await offer(version, release)
    assert.equal(offered?.version, version)
    return app!.invoke('plugin:updater|download_and_install', { rid: offered!.rid })
  }

  test('its updater refuses to replace the system installation and names the package manager', async () => {
    // The packaged service offers no updates: a service whose update folder holds the releases
    // takes its place on the same port, so that only the installation's owner can be the refusal.
    const comment = readFileSync(join(releasesFolder, `${releaseFile('99.0.0')}.minisig`), 'utf8')
    assert.match(comment, new RegExp(`^trusted comment: pelimo version=99\\.0\\.0 target=linux arch=${runningArch}$`, 'm'))
    if (SYSTEMD) await run('systemctl', ['stop', 'pelimo-service'])
    else {
      service!.kill('SIGTERM')
      await new Promise((resolve) => (service!.exitCode === null ? service!.once('exit', resolve) : resolve(null)))
    }
    updates = new UpdateFolder(releasesFolder)
    await updates.listen(TEST_PORT)
    const before = statSync('/usr/bin/pelimo')

    const installed = await install('99.0.0')
    assert.equal(installed.ok, false)
    assert.equal(installed.error, `This installation (/usr/bin/pelimo) ${PACKAGE_MANAGER}`)
    const now = statSync('/usr/bin/pelimo')
    assert.deepEqual([now.ino, now.mtimeMs], [before.ino, before.mtimeMs])
    assert.deepEqual(readdirSync('/usr').filter((name) => name.startsWith('.pelimo-update')), [])
  })

  test('a release signed with the test key updates a user-owned copy of the package, an older one is refused', async () => {
    const pid = await app!.pid()
    if (pid) process.kill(pid, 'SIGTERM')
    await app!.stop().catch(() => undefined)
    // The package's tree unpacked into a folder of one's own, as under ~/.local.
    const own = join(home, 'own')
    await run('dpkg-deb', ['-x', join(out, `pelimo_${version}_amd64.deb`), own])
    const prefix = join(own, 'usr')
    const exe = join(prefix, 'bin', 'pelimo')
    app = await launchDesktop({ binary: exe })

    const before = statSync(exe)
    // Offered as what it is, the older release is no update; passed off as a later one, its
    // signature names its true version and the package is refused.
    assert.equal(await offer('0.9.0'), null)
    const older = await install('99.0.0', '0.9.0')
    assert.equal(older.ok, false)
    assert.match(older.error ?? '', /its signature is for version 0\.9\.0, not the offered 99\.0\.0/)
    const kept = statSync(exe)
    assert.deepEqual([kept.ino, kept.mtimeMs], [before.ino, before.mtimeMs])

    const later = await install('99.0.0')
    assert.equal(later.ok, true, later.error)
    // The release's executable is switched in, and the desktop entry points at this copy.
    const unpacked = join(home, 'unpacked')
    mkdirSync(unpacked)
    await run('tar', ['-xzf', join(releasesFolder, releaseFile('99.0.0')), '-C', unpacked])
    assert.equal(sha256(readFileSync(exe)), sha256(readFileSync(join(unpacked, 'bin', 'pelimo'))))
    assert.notEqual(statSync(exe).ino, before.ino)
    assert.match(readFileSync(join(prefix, 'share', 'applications', ENTRY), 'utf8'), new RegExp(`^Exec=${exe} %U$`, 'm'))
    assert.deepEqual(readdirSync(own).concat(readdirSync(prefix)).filter((name) => name.startsWith('.pelimo-update')), [])
  })

  test('removing keeps only the settings and the data; purging keeps only the data', async () => {
    const pid = await app!.pid()
    if (pid) process.kill(pid, 'SIGTERM')
    await app!.stop().catch(() => undefined)
    app = undefined

    await apt(['remove', ...PACKAGES])
    assert.equal(await status('pelimo'), 'not-installed')
    assert.equal(await status('pelimo-service'), 'deinstall ok config-files')
    const left = (pkg: string) => listed[pkg]!.filter((path) => existsSync(path))
    assert.deepEqual(left('pelimo'), [])
    assert.deepEqual(left('pelimo-service'), [SETTINGS])
    assert.match(readFileSync(SETTINGS, 'utf8'), new RegExp(`^PELIMO_PORT=${TEST_PORT}$`, 'm'), 'the changed settings are kept')
    for (const dir of ['/usr/lib/pelimo', '/usr/lib/pelimo-service', '/usr/share/doc/pelimo', '/usr/share/doc/pelimo-service'])
      assert.equal(existsSync(dir), false, dir)
    assert.ok(existsSync(join(DATA, 'pelimo.sqlite')))

    await apt(['purge', 'pelimo-service'])
    assert.equal(await status('pelimo-service'), 'not-installed')
    assert.equal(existsSync('/etc/pelimo'), false)
    // Users' accounts and the key that opens their mailbox passwords stay for the administrator,
    // and so does the user that owns them.
    assert.ok(existsSync(join(DATA, 'pelimo.sqlite')))
    assert.ok(existsSync(join(DATA, 'service.key')))
    assert.equal(await userExists(), true)
  })
})
