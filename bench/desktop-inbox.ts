// The inbox on screen: cold starts of the real executable with a 10,000-message unified inbox in its
// offline cache, alternated with the bare window (bench/bare_window.cpp), then the memory of every
// process of each at three moments. Run with `make bench-desktop-inbox` (it builds first and
// provides the display). Figures only: nothing here fails on time.
//
// Times are taken from the process's own start (its start time in /proc) so that the driver's own
// start-up is not counted: Pelimo's marks ("pelimo:first-row", "pelimo:live-page") are read from the
// page after the fact, the bare window's load-finished from its output. Each round starts Pelimo twice:
// with the local service answering at once, and with every reply held back (BENCH_SERVICE_DELAY_MS)
// as from a service far away, which is where the offline cache has to show the inbox first. The
// list's scrolling frame times are taken once with compositing off and once with it on.
import { spawn } from 'node:child_process'
import { cpSync, readFileSync, readdirSync, rmSync } from 'node:fs'
import { startService } from '../e2e/support/service.ts'
import { createProfile, launchDesktop, profileHolds, sleep, startBus, waitFor, type DesktopApp, type DesktopProfile } from '../e2e/desktop/support/desktop.ts'
import { fileURLToPath } from 'node:url'
import { LIST_HEAD_ROWS } from '../ui/mail/store/offlineCache.ts'
import { png } from '../e2e/support/pictures.ts'
import { join } from 'node:path'
import { chromium, type Page } from 'playwright-core'
import { CHROMIUM_ARGS, chromiumPath } from '../e2e/support/browser.ts'

const root = fileURLToPath(new URL('..', import.meta.url))
const bareBinary = join(root, 'build', 'shell', 'pelimo-bench-bare')
// BENCH_ROUNDS=0 and BENCH_FRAMES=0 leave out the starts and the scrolling, for work on memory.
const rounds = Number(process.env.BENCH_ROUNDS ?? 5)
const inboxRows = 10_000
/** Seconds after start for the first memory figure (60 in the issue's terms). */
const shownSeconds = Number(process.env.BENCH_SHOWN_SECONDS ?? 60)
/** Seconds hidden in the tray before the last figure: 600 unless the bench is told to wait less. */
const hiddenSeconds = Number(process.env.BENCH_HIDDEN_SECONDS ?? 600)
/** Seconds hidden before the shell ends the page (its own default, ten minutes, unless given). */
const pageEndSeconds = process.env.BENCH_PAGE_END_SECONDS
/** How long every reply of the service is held back in the second series of starts. */
const serviceDelayMs = Number(process.env.BENCH_SERVICE_DELAY_MS ?? 300)
const scrollRowsCount = 2000
/** BENCH_MEMORY=0 leaves out the memory figures, for work on the starts and the scrolling. */
const measureMemory = process.env.BENCH_MEMORY !== '0'
/** Extra shell arguments (e.g. "--gpu" to compare compositing). */
const shellArgs = (process.env.BENCH_SHELL_ARGS ?? '').split(' ').filter(Boolean)

const ticksPerSecond = 100 // USER_HZ on Linux

/** Wall-clock time (ms since the epoch) when `pid` started, to the kernel's 10 ms tick. */
function processStartEpochMs(pid: number): number {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
  const startTicks = Number(fields[19])
  const uptimeS = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0])
  const bootEpochMs = Date.now() - uptimeS * 1000
  return bootEpochMs + (startTicks / ticksPerSecond) * 1000
}

function descendants(pid: number): number[] {
  const found = [pid]
  for (let i = 0; i < found.length; i++) {
    let tasks: string[] = []
    try {
      tasks = readdirSync(`/proc/${found[i]}/task`)
    } catch {
      continue
    }
    for (const task of tasks) {
      try {
        const children = readFileSync(`/proc/${found[i]}/task/${task}/children`, 'utf8').trim()
        for (const child of children.split(/\s+/).filter(Boolean)) found.push(Number(child))
      } catch {
        // the task ended meanwhile
      }
    }
  }
  return found
}

/** One process's proportional set size in MB, and the part of it that is anonymous memory (heaps,
 *  the script heap, buffers) rather than mapped files (libraries, shared with every other process
 *  of the same engine on the machine, so their share moves with what else runs). */
interface Pss {
  total: number
  anon: number
}

/** Proportional set size of `pid` and of everything it started, by process name. */
function pssByProcess(pid: number): Record<string, Pss> {
  const byName: Record<string, Pss> = {}
  const field = (rollup: string, name: string) => Number(rollup.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0) / 1024
  for (const id of descendants(pid)) {
    try {
      const rollup = readFileSync(`/proc/${id}/smaps_rollup`, 'utf8')
      const name = readFileSync(`/proc/${id}/comm`, 'utf8').trim()
      const sum = (byName[name] ??= { total: 0, anon: 0 })
      sum.total += field(rollup, 'Pss')
      sum.anon += field(rollup, 'Pss_Anon')
    } catch {
      // ended meanwhile
    }
  }
  return byName
}

/** Proportional set size of `pid` and everything it started, in MB; `parts` gets it by process. */
function pssMb(pid: number, parts?: Record<string, Pss>): number {
  const byName = pssByProcess(pid)
  if (parts) Object.assign(parts, byName)
  return Object.values(byName).reduce((sum, pss) => sum + pss.total, 0)
}

/** CPU time (ms) that `pids` and all their threads have run, from the scheduler's own count: unlike
 *  times taken in the page, a busy machine does not stretch it. */
function cpuMs(pids: number[]): number {
  let ns = 0
  for (const pid of pids) {
    try {
      for (const task of readdirSync(`/proc/${pid}/task`)) ns += Number(readFileSync(`/proc/${pid}/task/${task}/schedstat`, 'utf8').split(' ')[0])
    } catch {
      // ended meanwhile
    }
  }
  return ns / 1e6
}

/** The web processes among `pid`'s descendants. */
function webProcesses(pid: number): number[] {
  return descendants(pid).filter((id) => {
    try {
      return readFileSync(`/proc/${id}/comm`, 'utf8').trim() === 'WebKitWebProces'
    } catch {
      return false
    }
  })
}

const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b)
  const mid = Math.floor(sorted.length / 2)
  return sorted.length % 2 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2
}

const service = await startService({ PELIMO_SEED_SIZE: 'large', PELIMO_EMAIL_VERIFICATION: '0' })
const profile: DesktopProfile = createProfile()

/** Times from the page's origin; a missing entry comes back from WebDriver as null. */
interface PageMarks {
  origin: number
  firstRow: number | null
  /** The workspace's own first row, after the snapshot the entry page painted (if any). */
  workspaceRow: number | null
  snapshot: number | null
  livePage: number | null
  /** When the reply of the session check (`GET /me`) and of the first list page ended. */
  meEnd: number | null
  listEnd: number | null
}

async function marks(app: DesktopApp) {
  return app.execute<PageMarks>(`
    const at = (name) => performance.getEntriesByName(name)[0]?.startTime
    const replyEnd = (test) => performance.getEntriesByType('resource').find((entry) => test(new URL(entry.name).pathname))?.responseEnd
    return {
      origin: performance.timeOrigin,
      firstRow: at('pelimo:first-row') ?? null,
      workspaceRow: at('pelimo:workspace-row') ?? null,
      snapshot: at('pelimo:snapshot') ?? null,
      livePage: at('pelimo:live-page') ?? null,
      meEnd: replyEnd((path) => path === '/api/v1/me') ?? null,
      listEnd: replyEnd((path) => path === '/api/v1/mail/messages') ?? null,
    }`)
}

/** First run: sign in against the large mailbox, then fill the unified inbox's cache to 10,000 rows. */
async function fillCache(): Promise<void> {
  const login = await fetch(`${service.url}/api/v1/auth/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email: 'demo@pelimo.test', password: 'pelimo-demo', device: { name: 'bench', platform: 'linux' } }),
  })
  const { token } = (await login.json()) as { token: string }
  const app = await launchDesktop({ profile, args: shellArgs })
  try {
    await app.execute(`localStorage.setItem('pelimo.token', arguments[0]); location.hash = '#/mail/inbox'; location.reload()`, token)
    await waitFor('the live inbox', async () => typeof (await marks(app)).livePage === 'number', 120_000)
    // The page writes its cache a moment after the page arrives; opening the database before it
    // exists would create it empty, so an opening that would create it is called off.
    const openCache = `() => new Promise((resolve, reject) => {
        const r = indexedDB.open('pelimo', 1)
        r.onupgradeneeded = () => r.transaction.abort()
        r.onsuccess = () => resolve(r.result)
        r.onerror = () => resolve(null)
      })`
    await waitFor('the inbox in the offline cache', () =>
      app.execute<boolean>(`
        const db = await (${openCache})()
        if (!db) return false
        const keys = await new Promise((resolve) => { const r = db.transaction('kv', 'readonly').objectStore('kv').getAllKeys(); r.onsuccess = () => resolve(r.result) })
        db.close()
        return keys.some((k) => String(k).startsWith('list:') && String(k).includes('inbox'))`), 60_000)
    const filled = await app.execute<{ key: string; rows: number }>(
      `const [api, wanted, headRows] = arguments
      const db = await (${openCache})()
      const tx = (mode) => db.transaction('kv', mode).objectStore('kv')
      const keys = await new Promise((resolve) => { const r = tx('readonly').getAllKeys(); r.onsuccess = () => resolve(r.result) })
      const key = keys.find((k) => String(k).startsWith('list:') && String(k).includes('inbox'))
      const threads = String(key).endsWith(':t')
      const token = localStorage.getItem('pelimo.token')
      let rows = [], cursor = ''
      while (rows.length < wanted) {
        const query = 'role=inbox&limit=200' + (cursor ? '&cursor=' + encodeURIComponent(cursor) : '') + (threads ? '&threads=true' : '')
        const page = await (await fetch(api + '/api/v1/mail/messages?' + query, { headers: { Authorization: 'Bearer ' + token } })).json()
        rows = rows.concat(page.items)
        if (!page.nextCursor) break
        cursor = page.nextCursor
      }
      rows = rows.slice(0, wanted)
      // As the page writes a list: the whole of it, and its first rows beside it in the same transaction.
      await new Promise((resolve, reject) => {
        const t = db.transaction('kv', 'readwrite')
        t.objectStore('kv').put(rows, key)
        t.objectStore('kv').put(rows.slice(0, headRows), 'head:' + key)
        t.oncomplete = resolve
        t.onerror = () => reject(t.error)
      })
      return { key: String(key), rows: rows.length }`,
      service.url,
      inboxRows,
      LIST_HEAD_ROWS,
    )
    console.log(`offline cache: ${filled.rows} rows under "${filled.key}"`)
    if (filled.rows < inboxRows) throw new Error('the service holds fewer inbox rows than the bench needs')
    // Hidden, the page keeps its first screen for the next start; it has to reach the profile's
    // storage on disk before the profile is copied.
    const hidden = await app.invoke('plugin:window|hide')
    if (!hidden.ok) throw new Error(`could not hide the window: ${hidden.error}`)
    const kept = await app.execute<boolean>(`return localStorage.getItem('pelimo.snapshot') !== null`)
    console.log(kept ? 'first-screen snapshot kept' : 'no first-screen snapshot was kept')
    if (kept) await waitFor('the snapshot on disk', async () => profileHolds(profile.dir, 'pelimo.snapshot'), 30_000)
  } finally {
    await app.stop()
  }
}

interface ShellStart {
  firstRowMs: number
  workspaceRowMs: number
  /** Whether the first row was the entry page's snapshot. */
  fromSnapshot: boolean
  livePageMs: number
  /** The page's own start (its time origin), and the replies it waited on, from process start. */
  pageMs: number
  meMs: number
  listMs: number
}

interface StartOptions {
  args?: string[]
  /** Every reply of the service held back this long, as from a service far away. */
  serviceDelayMs?: number
  keep?: (app: DesktopApp, startedAt: number) => Promise<void>
}

// Every start of Pelimo begins from the profile as the first run left it: a start writes the service's
// first page over the cached inbox, and the next start would otherwise find 50 rows, not 10,000.
let filledProfile: string | null = null

function restoreProfile(): void {
  if (filledProfile === null) return
  rmSync(profile.dir, { recursive: true, force: true })
  cpSync(filledProfile, profile.dir, { recursive: true })
}

async function startShell({ args = shellArgs, serviceDelayMs = 0, keep }: StartOptions = {}): Promise<ShellStart> {
  restoreProfile()
  if (serviceDelayMs > 0) await service.control('POST', '/faults', { path: '/api/v1/*', mode: 'delay', delayMs: serviceDelayMs, count: 10_000 })
  const app = await launchDesktop({ profile, args, env: pageEndSeconds ? { PELIMO_HIDDEN_PAGE_SECONDS: pageEndSeconds } : {} })
  try {
    const pid = (await app.pid())!
    const startedAt = processStartEpochMs(pid)
    const seen = await waitFor('the start-up marks', async () => {
      const m = await marks(app)
      // WebDriver hands a missing value back as null, never as undefined.
      return typeof m.firstRow === 'number' && typeof m.workspaceRow === 'number' && typeof m.livePage === 'number' && m
    }, 60_000)
    const since = (at: number | null) => (typeof at !== 'number' ? NaN : seen.origin + at - startedAt)
    const result = {
      firstRowMs: since(seen.firstRow),
      workspaceRowMs: since(seen.workspaceRow),
      fromSnapshot: typeof seen.snapshot === 'number',
      livePageMs: since(seen.livePage),
      pageMs: since(0),
      meMs: since(seen.meEnd),
      listMs: since(seen.listEnd),
    }
    if (keep) await keep(app, startedAt)
    return result
  } finally {
    await app.stop()
    if (serviceDelayMs > 0) await service.control('DELETE', '/faults')
  }
}

async function startBare(keep?: (pid: number, startedAt: number) => Promise<void>): Promise<number> {
  const bare = createProfile()
  const bus = await startBus()
  const child = spawn(bareBinary, [], {
    env: { ...process.env, ...bare.env, DBUS_SESSION_BUS_ADDRESS: bus.address, NO_AT_BRIDGE: '1' },
    stdio: ['ignore', 'ignore', 'pipe'],
  })
  try {
    const loaded = await new Promise<number>((resolve, reject) => {
      let text = ''
      child.stderr!.on('data', (chunk: Buffer) => {
        text += chunk.toString()
        if (text.includes('page loaded')) resolve(Date.now())
      })
      child.once('exit', (code) => reject(new Error(`bare window exited (${code}): ${text}`)))
    })
    const startedAt = processStartEpochMs(child.pid!)
    if (keep) await keep(child.pid!, startedAt)
    return loaded - startedAt
  } finally {
    child.kill('SIGTERM')
    await new Promise((r) => (child.exitCode !== null ? r(null) : child.once('exit', r)))
    await bus.stop()
    bare.remove()
  }
}

const percentile = (values: number[], p: number) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor((p / 100) * values.length))] ?? NaN

interface Scrolled {
  rows: number
  /** Per frame: from its animation-frame callback (where the list is scrolled) to a task queued there, after the frame's rendering. */
  work: number[]
  /** From one animation frame to the next. */
  intervals: number[]
  /** CPU time of the shell's web process and of its UI process per frame, where measured. */
  cpu?: { web: number; ui: number }
}

/** `scroll`, with the CPU time the shell's processes spent on each frame of it. */
async function withCpu(pid: number, scroll: () => Promise<Scrolled>): Promise<Scrolled> {
  const web = webProcesses(pid)
  const [web0, ui0] = [cpuMs(web), cpuMs([pid])]
  const scrolled = await scroll()
  const frames = Math.max(1, scrolled.work.length)
  return { ...scrolled, cpu: { web: (cpuMs(web) - web0) / frames, ui: (cpuMs([pid]) - ui0) / frames } }
}

/** Runs a script in the page (a function body reading `arguments`), in the shell or in Chromium. */
type PageScript = <T>(body: string, ...args: unknown[]) => Promise<T>

const shellScript = (app: DesktopApp): PageScript => (body, ...args) => app.execute(body, ...args)
const chromiumScript = (page: Page): PageScript => (body, ...args) =>
  page.evaluate(`(async function () { ${body} }).apply(null, ${JSON.stringify(args)})`)

/**
 * Scrolls the message list by `perFrame` rows in each animation frame until `rows` rows have gone by,
 * timing each frame in the page; at the end of the loaded rows it waits, untimed, for the next page.
 */
async function scrollRows(run: PageScript, rows: number, perFrame: number): Promise<Scrolled> {
  await run(`document.querySelector('.list-scroll').scrollTop = 0`)
  const total: Scrolled = { rows: 0, work: [], intervals: [] }
  // A stretch at a time: one script must end within the driver's time limit.
  while (total.rows < rows) {
    const part = await run<Scrolled>(
      `const [target, perFrame] = arguments
      const scroller = document.querySelector('.list-scroll')
      const pitch = () => {
        const options = scroller.querySelectorAll('[role="option"]')
        return options.length > 1 ? options[1].getBoundingClientRect().top - options[0].getBoundingClientRect().top : 86
      }
      const setsize = () => Number(scroller.querySelector('[role="option"]')?.getAttribute('aria-setsize') ?? '0')
      const afterRender = () => new Promise((resolve) => {
        const channel = new MessageChannel()
        channel.port1.onmessage = () => resolve(performance.now())
        channel.port2.postMessage(null)
      })
      const work = [], intervals = []
      let last = null
      const from = scroller.scrollTop / pitch()
      const step = Math.round(pitch() * perFrame)
      while (scroller.scrollTop / pitch() - from < target) {
        await new Promise((resolve) => requestAnimationFrame(async (at) => {
          const start = performance.now()
          if (last !== null) intervals.push(at - last)
          last = at
          const end = scroller.scrollHeight - scroller.clientHeight
          if (scroller.scrollTop < end) {
            scroller.scrollTop = Math.min(end, scroller.scrollTop + step)
            work.push((await afterRender()) - start)
          }
          resolve()
        }))
        // At the end of the loaded rows the next page is on its way: wait for it, untimed.
        if (scroller.scrollTop >= scroller.scrollHeight - scroller.clientHeight - 1) {
          const before = setsize()
          const deadline = performance.now() + 10000
          while (setsize() === before && performance.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 20))
          if (setsize() === before) break
          last = null
        }
      }
      return { rows: Math.round(scroller.scrollTop / pitch() - from), work, intervals }`,
      Math.min(100, rows - total.rows),
      perFrame,
    )
    if (part.rows <= 0) break
    total.rows += part.rows
    total.work.push(...part.work)
    total.intervals.push(...part.intervals)
  }
  return total
}

/**
 * The list with one kind of style taken away at a time (BENCH_PROBES=1): each probe's style sheet is
 * added to the page, a stretch of rows is scrolled, and it is taken out again, in turns with the list
 * as it is, so that the cost of each kind shows against the same load.
 */
const probes: [string, string][] = [
  ["the scroller's containment (the list as it was before it)", '.list-scroll { contain: none !important }'],
  ['box shadows', '*, *::before, *::after { box-shadow: none !important; text-shadow: none !important }'],
  ['gradients (the account stripes)', '*, *::before, *::after { background-image: none !important }'],
  ['rounded corners and the rows\' clips', '*, *::before, *::after { border-radius: 0 !important } .row-wrap { overflow: visible !important }'],
  ['opacity', '*, *::before, *::after { opacity: 1 !important }'],
  ['the preview clamp', '.preview { display: block !important; white-space: nowrap !important }'],
  ['the rows painted at all', '.list-scroll .rows { visibility: hidden !important }'],
]

interface Probed {
  with: number[]
  without: number[]
  /** Web process CPU per frame, with and without. */
  cpuWith: number[]
  cpuWithout: number[]
}

async function probeStyles(run: PageScript, pid: number, rows: number): Promise<Record<string, Probed>> {
  const found: Record<string, Probed> = {}
  for (const [name, css] of probes) {
    const entry = (found[name] = { with: [], without: [], cpuWith: [], cpuWithout: [] })
    for (let turn = 0; turn < 2; turn++) {
      const as = await withCpu(pid, () => scrollRows(run, rows, 3))
      entry.with.push(...as.work)
      entry.cpuWith.push(as.cpu!.web)
      await run(`const style = document.createElement('style'); style.id = 'bench-probe'; style.textContent = arguments[0]; document.head.append(style)`, css)
      const without = await withCpu(pid, () => scrollRows(run, rows, 3))
      entry.without.push(...without.work)
      entry.cpuWithout.push(without.cpu!.web)
      await run(`document.getElementById('bench-probe')?.remove()`)
    }
  }
  return found
}

/** The same list scrolled in Chromium against the same service, in a window of the shell's size. */
async function scrollInChromium(size: { width: number; height: number }, rows: number): Promise<Scrolled> {
  const browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args: CHROMIUM_ARGS })
  try {
    const context = await browser.newContext({ viewport: size, locale: 'en-US' })
    const page = await context.newPage()
    const login = await fetch(`${service.url}/api/v1/auth/login`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ email: 'demo@pelimo.test', password: 'pelimo-demo', device: { name: 'bench', platform: 'web' } }),
    })
    const { token } = (await login.json()) as { token: string }
    await page.goto(`${service.url}/`)
    await page.evaluate((value) => localStorage.setItem('pelimo.token', value), token)
    await page.goto(`${service.url}/#/mail/inbox`)
    await page.waitForSelector('.list-scroll [role="option"]', { timeout: 60_000 })
    return await scrollRows(chromiumScript(page), rows, 3)
  } finally {
    await browser.close()
  }
}

const untilSecondsAfter = async (startedAt: number, seconds: number) => {
  const wait = startedAt + seconds * 1000 - Date.now()
  if (wait > 0) await sleep(wait)
}

try {
  await fillCache()
  filledProfile = `${profile.dir}-filled`
  cpSync(profile.dir, filledProfile, { recursive: true })
  // One unmeasured start of each warms the file cache so that neither pays for it alone.
  if (rounds > 0) {
    await startBare()
    await startShell()
  }
  const shell: ShellStart[] = []
  const far: ShellStart[] = []
  const bare: number[] = []
  for (let i = 0; i < rounds; i++) {
    bare.push(await startBare())
    shell.push(await startShell())
    far.push(await startShell({ serviceDelayMs }))
  }

  // The list's scrolling with compositing off (the shell's default) and on (--gpu).
  const plainArgs = shellArgs.filter((arg) => arg !== '--gpu')
  const scrolling: Record<string, Scrolled> = {}
  const frameRuns: [string, string[]][] = process.env.BENCH_FRAMES === '0' ? [] : [['off', plainArgs], ['on', [...plainArgs, '--gpu']]]
  let windowSize = { width: 1280, height: 800 }
  let probed: Record<string, Probed> = {}
  for (const [name, args] of frameRuns) {
    await startShell({
      args,
      keep: async (app) => {
        windowSize = await app.execute<{ width: number; height: number }>(`return { width: innerWidth, height: innerHeight }`)
        const pid = (await app.pid())!
        scrolling[`compositing ${name}`] = await withCpu(pid, () => scrollRows(shellScript(app), scrollRowsCount, 3))
        if (name === 'off' && process.env.BENCH_PROBES === '1') probed = await probeStyles(shellScript(app), pid, 150)
      },
    })
  }
  if (frameRuns.length > 0) scrolling['Chromium, same list and window size'] = await scrollInChromium(windowSize, scrollRowsCount)

  // Memory: one long run of each.
  const memory = { shellShown: 0, shellUsed: 0, shellHidden: 0, bareShown: 0, bareLater: 0, scrolled: 0, released: false, pageEnded: false }
  // Each figure of the shell by process (the UI process, the web process, the network process).
  const parts = { shown: {}, used: {}, hidden: {} } as Record<'shown' | 'used' | 'hidden', Record<string, Pss>>
  if (measureMemory) {
    await startBare(async (pid, startedAt) => {
      await untilSecondsAfter(startedAt, shownSeconds)
      memory.bareShown = pssMb(pid)
      await sleep(hiddenSeconds * 1000)
      memory.bareLater = pssMb(pid)
    })
    await startShell({ keep: async (app, startedAt) => {
      const pid = (await app.pid())!
      await untilSecondsAfter(startedAt, shownSeconds)
      memory.shellShown = pssMb(pid, parts.shown)
      // Scroll 2,000 rows a screen at a time (the list pages in from the service on the way), then
      // open 20 messages.
      memory.scrolled = (await scrollRows(shellScript(app), scrollRowsCount, 10)).rows
      const ids = await app.execute<string[]>(`
        const rows = [...document.querySelectorAll('[role="option"][data-id]')].map((row) => row.dataset.id)
        return rows.slice(0, 20)`)
      for (const id of ids) {
        await app.execute(`location.hash = '#/mail/inbox/' + arguments[0]`, id)
        await waitFor('the message to open', () => app.execute<boolean>(`return !document.querySelector('[data-testid="reader-loading"]') && location.hash.endsWith(arguments[0])`, id))
      }
      // The window goes to the tray with a newsletter open, as a user leaves it after reading: three
      // pictures of 800×600 (shown at once, being parts of the message) and some text.
      const picture = png(800, 600).toString('base64')
      const newsletter = (
        await service.control<{ message: { id: string } }>('POST', '/deliver', {
          subject: 'Picture newsletter',
          html: `<h1>This month</h1>${[1, 2, 3].map((n) => `<p>Story ${n}</p><img src="cid:picture-${n}" width="600">`).join('')}`,
          attachments: [1, 2, 3].map((n) => ({ filename: `picture-${n}.png`, contentType: 'image/png', base64: picture, inline: true, contentId: `picture-${n}` })),
          notify: false,
        })
      ).message.id
      await app.execute(`location.hash = '#/mail/inbox/' + arguments[0]`, newsletter)
      await waitFor('the newsletter and its pictures to show', () =>
        app.execute<boolean>(`const frame = document.querySelector('[data-testid="message-frame"]')
          const pictures = frame && frame.dataset.attached !== undefined ? [...frame.contentDocument.images] : []
          return location.hash.endsWith(arguments[0]) && pictures.length === 3 && pictures.every((img) => img.complete && img.naturalWidth === 800)`, newsletter),
      )
      await sleep(2000)
      memory.shellUsed = pssMb(pid, parts.used)
      const hidden = await app.invoke('plugin:window|hide')
      if (!hidden.ok) throw new Error(`could not hide the window: ${hidden.error}`)
      await sleep(hiddenSeconds * 1000)
      memory.shellHidden = pssMb(pid, parts.hidden)
      // Hidden long enough, the shell ends the page: its web process is gone, with nothing to release.
      memory.pageEnded = !Object.keys(parts.hidden).some((name) => name.startsWith('WebKitWebProces'))
      // The web process marks the page when it has released its memory (no mark: the release did not run).
      if (!memory.pageEnded) memory.released = await app.execute<boolean>(`return performance.getEntriesByName('memory-released').length > 0`)
    } })
  }

  const load = Number(readFileSync('/proc/loadavg', 'utf8').split(' ')[0])
  const bareLoad = median(bare)
  const ms = (value: number) => `${value.toFixed(0)} ms`
  const mb = (value: number) => `${value.toFixed(1)} MB`
  const ratio = (a: number, b: number) => `${(a / b).toFixed(2)}×`
  const frames = (values: number[]) => `p50 ${percentile(values, 50).toFixed(1)} ms, p95 ${percentile(values, 95).toFixed(1)} ms`
  console.log(`\ndesktop inbox, ${rounds} alternating cold starts each, ${inboxRows} cached inbox rows${shellArgs.length ? `, shell args: ${shellArgs.join(' ')}` : ''}`)
  console.log(`machine load average at the end: ${load} (on ${readFileSync('/proc/cpuinfo', 'utf8').match(/^processor/gm)?.length} cores)`)
  console.log('| figure | Pelimo | bare window | ratio |')
  console.log('|---|---|---|---|')
  for (const [series, starts] of [['service on loopback', shell], [`every service reply ${serviceDelayMs} ms late`, far]] as const) {
    const firstRow = median(starts.map((s) => s.firstRowMs))
    console.log(`| start → first row painted, median (${series}) | ${ms(firstRow)} | ${ms(bareLoad)} (load-finished) | ${ratio(firstRow, bareLoad)} |`)
    const snapshots = starts.filter((s) => s.fromSnapshot).length
    console.log(`| start → the workspace's own first row, median (${series}) | ${ms(median(starts.map((s) => s.workspaceRowMs)))} | | ${ratio(median(starts.map((s) => s.workspaceRowMs)), bareLoad)} (first row from the snapshot in ${snapshots} of ${starts.length}) |`)
    console.log(`| start → first live page applied, median (${series}) | ${ms(median(starts.map((s) => s.livePageMs)))} | | |`)
  }
  if (measureMemory) console.log(`| PSS ${shownSeconds} s after start, inbox shown | ${mb(memory.shellShown)} | ${mb(memory.bareShown)} | ${ratio(memory.shellShown, memory.bareShown)} |`)
  if (measureMemory) console.log(`| PSS after scrolling ${memory.scrolled} rows, opening 20 messages and the picture newsletter | ${mb(memory.shellUsed)} | ${mb(memory.bareShown)} | ${ratio(memory.shellUsed, memory.bareShown)} |`)
  if (measureMemory) console.log(`| PSS after ${hiddenSeconds} s hidden in the tray with the newsletter open${memory.pageEnded ? ' (the page ended)' : memory.released ? '' : ' (the web process did not release its memory)'} | ${mb(memory.shellHidden)} | ${mb(memory.bareLater)} (left alone as long) | ${ratio(memory.shellHidden, memory.bareLater)} |`)
  if (measureMemory) console.log(`| hidden against shown | ${(100 * (1 - memory.shellHidden / memory.shellUsed)).toFixed(0)} % lower than after use, ${(100 * (1 - memory.shellHidden / memory.shellShown)).toFixed(0)} % lower than shown | | |`)
  for (const [name, scrolled] of Object.entries(scrolling)) {
    const cpu = scrolled.cpu ? `; CPU a frame: web process ${scrolled.cpu.web.toFixed(1)} ms, UI process ${scrolled.cpu.ui.toFixed(1)} ms` : ''
    console.log(`| scrolling ${scrolled.rows} rows, 3 a frame, ${name}: frame work / frame interval | ${frames(scrolled.work)} / ${frames(scrolled.intervals)} (${scrolled.work.length} frames${cpu}) | | |`)
  }
  if (Object.keys(probed).length > 0) {
    console.log('\n| taken away (shell, compositing off, 150 rows twice each, in turns) | frame work as it is (web process CPU a frame) | frame work without it (web process CPU a frame) |\n|---|---|---|')
    const cpus = (values: number[]) => values.map((v) => v.toFixed(1)).join(', ')
    for (const [name, p] of Object.entries(probed)) console.log(`| ${name} | ${frames(p.with)} (${cpus(p.cpuWith)} ms) | ${frames(p.without)} (${cpus(p.cpuWithout)} ms) |`)
  }
  const list = (values: number[]) => values.map((v) => v.toFixed(0)).join(', ')
  for (const [series, starts] of [['loopback', shell], ['late replies', far]] as const) {
    console.log(`samples, ${series} (ms after process start): page start ${list(starts.map((s) => s.pageMs))}; /me reply ${list(starts.map((s) => s.meMs))}; first row ${list(starts.map((s) => s.firstRowMs))}; workspace's own first row ${list(starts.map((s) => s.workspaceRowMs))}; first list reply ${list(starts.map((s) => s.listMs))}; live page ${list(starts.map((s) => s.livePageMs))}`)
  }
  console.log(`samples, bare window load-finished (ms after process start): ${list(bare)}`)
  if (measureMemory) {
    console.log('\n| Pelimo by process: PSS (of it anonymous) | shown | after use | hidden |\n|---|---|---|---|')
    const cell = (pss: Pss | undefined) => (pss ? `${mb(pss.total)} (${mb(pss.anon)})` : '')
    for (const name of Object.keys(parts.shown).sort()) {
      console.log(`| ${name} | ${cell(parts.shown[name])} | ${cell(parts.used[name])} | ${cell(parts.hidden[name])} |`)
    }
    const all = (figures: Record<string, Pss>) =>
      Object.values(figures).reduce((sum, pss) => ({ total: sum.total + pss.total, anon: sum.anon + pss.anon }), { total: 0, anon: 0 })
    console.log(`| all | ${cell(all(parts.shown))} | ${cell(all(parts.used))} | ${cell(all(parts.hidden))} |`)
  }
} finally {
  profile.remove()
  if (filledProfile !== null) rmSync(filledProfile, { recursive: true, force: true })
  await service.stop()
}
