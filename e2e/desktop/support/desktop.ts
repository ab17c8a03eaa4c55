// Runs the real desktop executable for a test: a private D-Bus session bus, its own XDG
// directories (kept across restarts when a test asks), and a WebKitWebDriver session that drives
// the application's own web view. Needs an X display: `make test-desktop` runs under `xvfb-run -a`.
import { execFile, spawn, type ChildProcess } from 'node:child_process'
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { createConnection } from 'node:net'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { promisify } from 'node:util'
import { holdChild } from '../../support/openResources.ts'
import { startPeer } from './peers.ts'
import { repoRoot, TEST_PORT } from '../../support/service.ts'

const run = promisify(execFile)

export const shellBuild = join(repoRoot, 'build', 'shell')
export const appBinary = join(shellBuild, 'pelimo')
const x11Helper = join(shellBuild, 'tests', 'pelimo-test-x11')
export const APP_ID = 'com.vesko.Pelimo'
export const WINDOW_TITLE = 'Pelimo'
/** WebKitWebDriver listens here; derived from the test port so parallel runs never share it. */
const DRIVER_PORT = Number(process.env.PELIMO_DRIVER_PORT ?? TEST_PORT + 1)

// Children that must not outlive the test process, even when it ends abruptly. A child started
// as a process group leader (the bus) goes with everything it started.
const children = new Set<ChildProcess>()
process.once('exit', () => {
  for (const child of children) signalChild(child, 'SIGKILL')
})
function track(child: ChildProcess, what: string): ChildProcess {
  children.add(child)
  child.once('exit', () => children.delete(child))
  return holdChild(what, child)
}

const groupLeaders = new WeakSet<ChildProcess>()
function signalChild(child: ChildProcess, signal: NodeJS.Signals): void {
  try {
    if (groupLeaders.has(child) && child.pid) process.kill(-child.pid, signal)
    else child.kill(signal)
  } catch {
    // already gone
  }
}

export const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms))

/** Runs every clean-up step in order, each even when an earlier one failed (leftovers would keep
 *  the test process alive), then throws the first failure. */
export async function stopAll(...steps: (() => unknown)[]): Promise<void> {
  const failures: unknown[] = []
  for (const step of steps) {
    try {
      await step()
    } catch (error) {
      failures.push(error)
    }
  }
  if (failures.length > 0) throw failures[0]
}

/** Polls `probe` until it returns a value that is not undefined/false, or fails after `timeoutMs`. */
export async function waitFor<T>(what: string, probe: () => Promise<T | undefined | false>, timeoutMs = 15_000): Promise<T> {
  const deadline = Date.now() + timeoutMs
  let last: unknown
  for (;;) {
    try {
      const value = await probe()
      if (value !== undefined && value !== false) return value as T
    } catch (error) {
      last = error
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}${last ? `: ${String(last)}` : ''}`)
    await sleep(100)
  }
}

/** XDG directories of one simulated user; pass the same profile to a later launch to restart. */
export interface DesktopProfile {
  dir: string
  env: Record<string, string>
  remove: () => void
}

/** Whether a file under `dir` holds `text` (as UTF-8 or UTF-16, as the engine's storage may keep it). */
export function profileHolds(dir: string, text: string): boolean {
  const needles = [Buffer.from(text, 'utf8'), Buffer.from(text, 'utf16le')]
  const files = readdirSync(dir, { recursive: true, withFileTypes: true }).filter((entry) => entry.isFile())
  return files.some((entry) => {
    try {
      const bytes = readFileSync(join(entry.parentPath, entry.name))
      return needles.some((needle) => bytes.includes(needle))
    } catch {
      return false
    }
  })
}

export function createProfile(): DesktopProfile {
  const dir = mkdtempSync(join(tmpdir(), 'pelimo-desktop-'))
  return {
    dir,
    env: {
      XDG_DATA_HOME: join(dir, 'data'),
      XDG_CACHE_HOME: join(dir, 'cache'),
      XDG_CONFIG_HOME: join(dir, 'config'),
      XDG_STATE_HOME: join(dir, 'state'),
      // Web processes outlive the window by a moment; without a shader cache they leave nothing
      // behind in the profile while it is being removed.
      MESA_SHADER_CACHE_DISABLE: 'true',
    },
    remove: () => rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 }),
  }
}

export interface SessionBus {
  address: string
  stop: () => Promise<void>
}

export interface BusOptions {
  /** The environment of the services the bus starts on demand (a desktop's configuration store). */
  env?: Record<string, string>
  /** False: none of the machine's services start on demand, so a test decides what is on the bus
   *  (an installed notification server would otherwise answer in place of a missing one). */
  systemServices?: boolean
  /** Folders of D-Bus service files the bus starts on demand instead of the machine's (an
   *  installed copy of the application). */
  serviceDirs?: string[]
}

// A session bus that starts only the services in `serviceDirs` on demand.
const busWithServices = (serviceDirs: string[]) => `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=${tmpdir()}</listen>
  <auth>EXTERNAL</auth>
${serviceDirs.map((dir) => `  <servicedir>${dir}</servicedir>\n`).join('')}  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`

/** A private session bus, like `dbus-run-session` gives, that test peers can join too. */
export async function startBus({ env = {}, systemServices = true, serviceDirs }: BusOptions = {}): Promise<SessionBus> {
  let config: string | null = null
  if (!systemServices || serviceDirs) {
    config = join(mkdtempSync(join(tmpdir(), 'pelimo-bus-')), 'session.conf')
    writeFileSync(config, busWithServices(serviceDirs ?? []))
  }
  // Its own process group: the services it starts on demand (a notification server, the
  // accessibility bus) hold its output pipes and would outlive it otherwise.
  const child = spawn('dbus-daemon', [config ? `--config-file=${config}` : '--session', '--nofork', '--print-address=1'], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  })
  groupLeaders.add(child)
  track(child, 'session bus (dbus-daemon)')
  if (config) child.once('exit', () => rmSync(dirname(config!), { recursive: true, force: true }))
  const address = await new Promise<string>((resolve, reject) => {
    let text = ''
    child.stdout?.on('data', (chunk: Buffer) => {
      text += chunk.toString()
      const line = text.split('\n')[0]
      if (text.includes('\n') && line) resolve(line.trim())
    })
    child.once('exit', (code) => reject(new Error(`dbus-daemon exited (${code})`)))
  })
  return { address, stop: () => stopChild(child) }
}

function stopChild(child: ChildProcess, signal: NodeJS.Signals = 'SIGTERM'): Promise<void> {
  return new Promise((resolve) => {
    const done = () => {
      // What it started on demand goes too, even after it has ended itself.
      if (groupLeaders.has(child)) signalChild(child, 'SIGKILL')
      resolve()
    }
    if (child.exitCode !== null || child.signalCode !== null) return done()
    const timer = setTimeout(() => signalChild(child, 'SIGKILL'), 5000)
    child.once('exit', () => {
      clearTimeout(timer)
      done()
    })
    signalChild(child, signal)
  })
}

function alive(pid: number): boolean {
  try {
    process.kill(pid, 0)
    return true
  } catch {
    return false
  }
}

/** Waits for a process this test started (through the driver) to end; kills it after 10 s. */
async function waitForExit(pid: number): Promise<void> {
  const deadline = Date.now() + 10_000
  while (alive(pid) && Date.now() < deadline) await sleep(100)
  if (alive(pid)) process.kill(pid, 'SIGKILL')
}

async function portOpen(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const socket = createConnection({ host: '127.0.0.1', port })
    socket.once('connect', () => {
      socket.destroy()
      resolve(true)
    })
    socket.once('error', () => resolve(false))
  })
}

interface WebDriverReply {
  value: unknown
}

/** One WebDriver request; a driver that never answers (an application that could not start) fails
 *  the test after `timeoutMs` instead of hanging it. */
async function webdriver(method: string, url: string, body?: unknown, timeoutMs = 60_000): Promise<unknown> {
  const reply = await fetch(url, {
    method,
    headers: { 'content-type': 'application/json; charset=utf-8' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  })
  const data = (await reply.json()) as WebDriverReply
  const value = data.value as { error?: string; message?: string } | null
  if (!reply.ok) {
    throw new Error(`WebDriver ${method} ${url}: ${value?.error}: ${value?.message}`)
  }
  return data.value
}

/** The process id of the application on the session bus of `env`; null when it is not there. */
async function appPid(env: Record<string, string>): Promise<number | null> {
  try {
    const { stdout } = await run(
      'gdbus',
      ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
        '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID', APP_ID],
      { env },
    )
    const match = stdout.match(/\(uint32 (\d+),\)/)
    return match ? Number(match[1]) : null
  } catch {
    return null
  }
}

export interface LaunchResult {
  code: number | null
  stdout: string
  stderr: string
  ms: number
}

export interface BridgeResult {
  ok: boolean
  value?: unknown
  error?: string
}

export interface DesktopApp {
  profile: DesktopProfile
  bus: SessionBus
  /** The environment the application runs with (display, bus, XDG directories). */
  env: Record<string, string>
  /** Runs a script body in the page's own world as an async function: `await` works, `return`
   *  gives the value, `arguments` holds `args`. */
  execute: <T = unknown>(script: string, ...args: unknown[]) => Promise<T>
  /** The text of the script dialog the page has open (alert, confirm, prompt); null when none. */
  alertText: () => Promise<string | null>
  /** Performs W3C WebDriver input actions: real key and pointer events through the web view. */
  actions: (sources: unknown[]) => Promise<void>
  /** Calls the bridge from the page; resolves with the answer or the error text. */
  invoke: (command: string, args?: Record<string, unknown>) => Promise<BridgeResult>
  /** The application's process id, from the bus name it owns; null when it is gone. */
  pid: () => Promise<number | null>
  /** The unique bus name of the connection that owns the application's name; null when none. */
  busOwner: () => Promise<string | null>
  /** The application's top-level windows with a title as the X server sees them. */
  windows: (title?: string) => Promise<{ id: string; viewable: boolean }[]>
  /** Closes the windows with a title the way a window manager's close button does. */
  closeWindow: (title?: string) => Promise<void>
  /** Focuses the viewable window with this title and presses a key (an X keysym name). */
  pressKey: (title: string, keysym: string) => Promise<void>
  /** Starts the executable again (as a desktop launcher would) and waits for it to exit. */
  launchAgain: (args?: string[]) => Promise<LaunchResult>
  /** Ends the WebDriver session and the driver; the application goes with its window. */
  stop: () => Promise<void>
}

export interface LaunchOptions {
  /** A session bus the test already started (with its peers on it); a new one otherwise. */
  bus?: SessionBus
  /** Extra command-line arguments after "--automation". */
  args?: string[]
  /** Reuse a profile to see what survives a restart; a new one otherwise (removed at stop). */
  profile?: DesktopProfile
  env?: Record<string, string>
  /** Another build of the executable (an installed copy); the build tree's otherwise. */
  binary?: string
  /**
   * On a bus of its own the application finds a tray host (our status-notifier watcher peer), as
   * on most desktops, and the launch waits until the host has taken the icon. False: no host, as
   * on stock GNOME.
   */
  trayHost?: boolean
}

export async function launchDesktop(options: LaunchOptions = {}): Promise<DesktopApp> {
  if (!process.env.DISPLAY) throw new Error('desktop tests need an X display: run them under `xvfb-run -a`')
  const ownProfile = !options.profile
  const profile = options.profile ?? createProfile()
  const ownBus = !options.bus
  const bus = options.bus ?? (await startBus())
  const trayHost = ownBus && options.trayHost !== false ? await startPeer('status_notifier_watcher.py', bus.address) : null
  const env: Record<string, string> = {
    ...(process.env as Record<string, string>),
    ...profile.env,
    DBUS_SESSION_BUS_ADDRESS: bus.address,
    NO_AT_BRIDGE: '1',
    ...options.env,
  }
  await waitFor('the WebDriver port to be free', async () => !(await portOpen(DRIVER_PORT)), 10_000)
  const driver = track(
    spawn('WebKitWebDriver', [`--port=${DRIVER_PORT}`], { env, stdio: ['ignore', 'pipe', 'pipe'] }),
    `WebKitWebDriver on port ${DRIVER_PORT} and the application it started`,
  )
  let driverOutput = ''
  driver.stdout?.on('data', (chunk: Buffer) => (driverOutput += chunk.toString()))
  driver.stderr?.on('data', (chunk: Buffer) => (driverOutput += chunk.toString()))
  const base = `http://127.0.0.1:${DRIVER_PORT}`
  const cleanup = async (running: number | null = null) => {
    await stopChild(driver)
    // On a bus the test keeps, the application outlives the driver for a moment; its profile
    // can only go once it has stopped writing there.
    if (!ownBus) await waitFor('the application to end', async () => (await appPid(env)) === null, 10_000).catch(() => undefined)
    await trayHost?.stop()
    if (ownBus) await bus.stop()
    // Nothing may write into a removed profile: wait for the application to be gone first.
    if (running !== null) await waitForExit(running)
    if (ownProfile) profile.remove()
  }
  let session: string
  try {
    // Generous: on a loaded machine the driver and the web engine take their time to start.
    await waitFor('WebKitWebDriver to listen', () => portOpen(DRIVER_PORT), 30_000)
    const created = (await webdriver('POST', `${base}/session`, {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary: options.binary ?? appBinary, args: ['--automation', ...(options.args ?? [])] },
        },
      },
    })) as { sessionId: string }
    session = created.sessionId
    await trayHost?.next((e) => e.event === 'registered', { timeoutMs: 60_000 })
  } catch (error) {
    await cleanup()
    throw new Error(`${String(error)}\n${driverOutput}`)
  }

  const execute = async <T>(script: string, ...args: unknown[]): Promise<T> =>
    (await webdriver('POST', `${base}/session/${session}/execute/sync`, {
      script: `return (async () => {\n${script}\n})()`,
      args,
    })) as T

  const pid = () => appPid(env)

  const busOwner = async (): Promise<string | null> => {
    try {
      const { stdout } = await run(
        'gdbus',
        ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
          '--method', 'org.freedesktop.DBus.GetNameOwner', APP_ID],
        { env },
      )
      return stdout.match(/\('([^']+)',\)/)?.[1] ?? null
    } catch {
      return null
    }
  }

  const app: DesktopApp = {
    busOwner,
    profile,
    bus,
    env,
    execute,
    alertText: async () => {
      const reply = await fetch(`${base}/session/${session}/alert/text`, { signal: AbortSignal.timeout(15_000) })
      const data = (await reply.json()) as { value: unknown }
      if (reply.ok) return String(data.value)
      const error = (data.value as { error?: string } | null)?.error
      if (error === 'no such alert') return null
      throw new Error(`WebDriver GET alert/text: ${error}`)
    },
    actions: async (sources) => {
      await webdriver('POST', `${base}/session/${session}/actions`, { actions: sources })
      await webdriver('DELETE', `${base}/session/${session}/actions`)
    },
    invoke: (command, args = {}) =>
      execute<BridgeResult>(
        `return window.__PELIMO_BRIDGE__.invoke(arguments[0], arguments[1]).then(
           (value) => ({ ok: true, value: value === undefined ? null : value }),
           (error) => ({ ok: false, error: String(error && error.message) }))`,
        command,
        args,
      ),
    pid,
    windows: async (title = WINDOW_TITLE) => {
      const id = await pid()
      if (id === null) return []
      const { stdout } = await run(x11Helper, ['list', String(id), title], { env })
      return stdout
        .split('\n')
        .filter(Boolean)
        .map((line) => {
          const [windowId = '', state] = line.split(' ')
          return { id: windowId, viewable: state === 'viewable' }
        })
    },
    closeWindow: async (title = WINDOW_TITLE) => {
      const id = await pid()
      if (id === null) throw new Error('the application is not running')
      await run(x11Helper, ['close', String(id), title], { env })
    },
    pressKey: async (title, keysym) => {
      const id = await pid()
      if (id === null) throw new Error('the application is not running')
      await run(x11Helper, ['key', String(id), title, keysym], { env })
    },
    launchAgain: (args = []) =>
      new Promise<LaunchResult>((resolve, reject) => {
        const started = Date.now()
        execFile(appBinary, args, { env, timeout: 20_000 }, (error, stdout, stderr) => {
          const code = error ? ((error as { code?: number }).code ?? null) : 0
          if (error && typeof (error as { code?: unknown }).code !== 'number') return reject(error)
          resolve({ code, stdout, stderr, ms: Date.now() - started })
        })
      }),
    stop: async () => {
      const running = await pid()
      await webdriver('DELETE', `${base}/session/${session}`, undefined, 15_000).catch(() => undefined)
      await cleanup(running)
    },
  }
  try {
    await waitFor(
      'the page and its bridge',
      () => execute<boolean>("return document.readyState === 'complete' && !!window.__PELIMO_BRIDGE__"),
      60_000,
    )
  } catch (error) {
    await app.stop()
    throw error
  }
  return app
}

export interface StartupMessages {
  /** Every message so far, in order. */
  readonly messages: string[]
  /** Waits for a message (from index `since` on) equal to `message`. */
  next: (message: string, since?: number, timeoutMs?: number) => Promise<void>
  stop: () => Promise<void>
}

/**
 * Listens to the X11 startup-notification messages on the display, as a window manager does: a
 * window that is handed an activation token announces `remove: ID="<token>"` when it takes it.
 */
export async function watchStartupMessages(): Promise<StartupMessages> {
  const child = track(spawn(x11Helper, ['startup-messages'], { stdio: ['ignore', 'pipe', 'pipe'] }), 'startup-message watcher')
  const messages: string[] = []
  const waiters = new Set<() => void>()
  let buffered = ''
  let ready!: () => void
  const started = new Promise<void>((resolve) => (ready = resolve))
  child.stdout?.on('data', (chunk: Buffer) => {
    buffered += chunk.toString()
    const lines = buffered.split('\n')
    buffered = lines.pop() ?? ''
    for (const line of lines) {
      if (line === 'ready') ready()
      else messages.push(line)
    }
    for (const wake of [...waiters]) wake()
  })
  const exited = new Promise<never>((_, reject) =>
    child.once('exit', (code) => reject(new Error(`startup-message watcher ended (${code})`))),
  )
  exited.catch(() => undefined)
  await Promise.race([started, exited])
  return {
    messages,
    next: (message, since = 0, timeoutMs = 15_000) =>
      new Promise<void>((resolve, reject) => {
        const check = () => {
          if (!messages.slice(since).includes(message)) return
          clearTimeout(timer)
          waiters.delete(check)
          resolve()
        }
        const timer = setTimeout(() => {
          waiters.delete(check)
          reject(new Error(`no startup message "${message}"; got ${JSON.stringify(messages.slice(since))}`))
        }, timeoutMs)
        waiters.add(check)
        check()
      }),
    stop: () => stopChild(child),
  }
}

export interface PlainLaunch {
  /** Resolves with the exit status once the process ends (null when a signal ended it). */
  exited: Promise<number | null>
  output: () => string
  /** The process id. */
  pid: number
  /** Ends the process if it still runs. */
  stop: () => Promise<void>
}

/** Starts the executable as a desktop launcher would (no automation, no WebDriver) on `bus`, so a
 *  test can see how the process itself ends. */
export function launchPlain(
  bus: SessionBus,
  profile: DesktopProfile,
  args: string[] = [],
  env: Record<string, string> = {},
): PlainLaunch {
  if (!process.env.DISPLAY) throw new Error('desktop tests need an X display: run them under `xvfb-run -a`')
  const child = track(
    spawn(appBinary, args, {
      env: {
        ...(process.env as Record<string, string>),
        ...profile.env,
        DBUS_SESSION_BUS_ADDRESS: bus.address,
        NO_AT_BRIDGE: '1',
        ...env,
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    }),
    `the application ${args.join(' ')}`.trim(),
  )
  let output = ''
  child.stdout?.on('data', (chunk: Buffer) => (output += chunk.toString()))
  child.stderr?.on('data', (chunk: Buffer) => (output += chunk.toString()))
  const exited = new Promise<number | null>((resolve) => child.once('exit', (code) => resolve(code)))
  return { exited, output: () => output, pid: child.pid ?? -1, stop: () => stopChild(child) }
}
