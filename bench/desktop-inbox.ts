// The inbox on screen: cold starts of the real executable with a 10,000-message unified inbox in its
// offline cache, alternated with the bare window (bench/bare_window.cpp), then the memory of every
// process of each at three moments. Run with `make bench-desktop-inbox` (it builds first and
// provides the display). Figures only: nothing here fails on time.
//
// Times are taken from the process's own start (its start time in /proc) so that the driver's own
// start-up is not counted: Pelimo's marks ("pelimo:first-row", "pelimo:live-page") are read from the
// page after the fact, the bare window's load-finished from its output.
import { spawn } from 'node:child_process'
import { readFileSync, readdirSync } from 'node:fs'
import { startService } from '../e2e/support/service.ts'
import { createProfile, launchDesktop, sleep, startBus, waitFor, type DesktopApp, type DesktopProfile } from '../e2e/desktop/support/desktop.ts'
import { fileURLToPath } from 'node:url'
import { join } from 'node:path'

const root = fileURLToPath(new URL('..', import.meta.url))
const bareBinary = join(root, 'build', 'shell', 'pelimo-bench-bare')
const rounds = Number(process.env.BENCH_ROUNDS ?? 5)
const inboxRows = 10_000
/** Seconds after start for the first memory figure (60 in the issue's terms). */
const shownSeconds = Number(process.env.BENCH_SHOWN_SECONDS ?? 60)
/** Seconds hidden in the tray before the last figure: 600 unless the bench is told to wait less. */
const hiddenSeconds = Number(process.env.BENCH_HIDDEN_SECONDS ?? 600)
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

/** Proportional set size of `pid` and everything it started, in MB. */
function pssMb(pid: number): number {
  let kb = 0
  for (const id of descendants(pid)) {
    try {
      kb += Number(readFileSync(`/proc/${id}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m)?.[1] ?? 0)
    } catch {
      // ended meanwhile
    }
  }
  return kb / 1024
}

const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b)
  const mid = Math.floor(sorted.length / 2)
  return sorted.length % 2 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2
}

const service = await startService({ PELIMO_SEED_SIZE: 'large', PELIMO_EMAIL_VERIFICATION: '0' })
const profile: DesktopProfile = createProfile()

async function marks(app: DesktopApp) {
  return app.execute<{ origin: number; firstRow?: number; livePage?: number }>(`
    const at = (name) => performance.getEntriesByName(name)[0]?.startTime
    return { origin: performance.timeOrigin, firstRow: at('pelimo:first-row'), livePage: at('pelimo:live-page') }`)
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
    await waitFor('the live inbox', async () => (await marks(app)).livePage !== undefined, 120_000)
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
      `const [api, wanted] = arguments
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
      await new Promise((resolve, reject) => { const r = tx('readwrite').put(rows, key); r.onsuccess = resolve; r.onerror = () => reject(r.error) })
      return { key: String(key), rows: rows.length }`,
      service.url,
      inboxRows,
    )
    console.log(`offline cache: ${filled.rows} rows under "${filled.key}"`)
    if (filled.rows < inboxRows) throw new Error('the service holds fewer inbox rows than the bench needs')
  } finally {
    await app.stop()
  }
}

interface ShellStart {
  firstRowMs: number
  livePageMs: number
}

async function startShell(keep?: (app: DesktopApp, startedAt: number) => Promise<void>): Promise<ShellStart> {
  const app = await launchDesktop({ profile, args: shellArgs })
  try {
    const pid = (await app.pid())!
    const startedAt = processStartEpochMs(pid)
    const seen = await waitFor('the start-up marks', async () => {
      const m = await marks(app)
      return m.firstRow !== undefined && m.livePage !== undefined && m
    }, 60_000)
    const result = { firstRowMs: seen.origin + seen.firstRow! - startedAt, livePageMs: seen.origin + seen.livePage! - startedAt }
    if (keep) await keep(app, startedAt)
    return result
  } finally {
    await app.stop()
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

const untilSecondsAfter = async (startedAt: number, seconds: number) => {
  const wait = startedAt + seconds * 1000 - Date.now()
  if (wait > 0) await sleep(wait)
}

try {
  await fillCache()
  // One unmeasured start of each warms the file cache so that neither pays for it alone.
  await startBare()
  await startShell()
  const shell: ShellStart[] = []
  const bare: number[] = []
  for (let i = 0; i < rounds; i++) {
    bare.push(await startBare())
    shell.push(await startShell())
  }

  // Memory: one long run of each.
  const memory = { shellShown: 0, shellUsed: 0, shellHidden: 0, bareShown: 0, bareLater: 0 }
  await startBare(async (pid, startedAt) => {
    await untilSecondsAfter(startedAt, shownSeconds)
    memory.bareShown = pssMb(pid)
    await sleep(hiddenSeconds * 1000)
    memory.bareLater = pssMb(pid)
  })
  await startShell(async (app, startedAt) => {
    const pid = (await app.pid())!
    await untilSecondsAfter(startedAt, shownSeconds)
    memory.shellShown = pssMb(pid)
    // Scroll 2,000 rows a screen at a time, each step after a frame, then open 20 messages.
    await app.execute(`
      const scroller = document.querySelector('.list-scroll')
      const rowHeight = scroller.scrollHeight / ${inboxRows}
      const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()))
      while (scroller.scrollTop < rowHeight * 2000) { scroller.scrollTop += scroller.clientHeight; await frame() }`)
    const ids = await app.execute<string[]>(`
      const rows = [...document.querySelectorAll('[role="option"][data-id]')].map((row) => row.dataset.id)
      return rows.slice(0, 20)`)
    for (const id of ids) {
      await app.execute(`location.hash = '#/mail/inbox/' + arguments[0]`, id)
      await waitFor('the message to open', () => app.execute<boolean>(`return !document.querySelector('[data-testid="reader-loading"]') && location.hash.endsWith(arguments[0])`, id))
    }
    await sleep(2000)
    memory.shellUsed = pssMb(pid)
    await app.execute(`location.hash = '#/mail/inbox'`)
    const hidden = await app.invoke('plugin:window|hide')
    if (!hidden.ok) throw new Error(`could not hide the window: ${hidden.error}`)
    await sleep(hiddenSeconds * 1000)
    memory.shellHidden = pssMb(pid)
  })

  const firstRow = median(shell.map((s) => s.firstRowMs))
  const livePage = median(shell.map((s) => s.livePageMs))
  const bareLoad = median(bare)
  const load = Number(readFileSync('/proc/loadavg', 'utf8').split(' ')[0])
  console.log(`\ndesktop inbox, ${rounds} alternating cold starts each, ${inboxRows} cached inbox rows${shellArgs.length ? `, shell args: ${shellArgs.join(' ')}` : ''}`)
  console.log(`machine load average at the end: ${load} (on ${readFileSync('/proc/cpuinfo', 'utf8').match(/^processor/gm)?.length} cores)`)
  console.log('| figure | Pelimo | bare window | ratio |')
  console.log('|---|---|---|---|')
  console.log(`| process start → first row painted (median) | ${firstRow.toFixed(0)} ms | ${bareLoad.toFixed(0)} ms (load-finished) | ${(firstRow / bareLoad).toFixed(2)}× |`)
  console.log(`| process start → first live page (median) | ${livePage.toFixed(0)} ms | | |`)
  console.log(`| PSS ${shownSeconds} s after start, inbox shown | ${memory.shellShown.toFixed(1)} MB | ${memory.bareShown.toFixed(1)} MB | ${(memory.shellShown / memory.bareShown).toFixed(2)}× |`)
  console.log(`| PSS after scrolling 2,000 rows and opening 20 messages | ${memory.shellUsed.toFixed(1)} MB | ${memory.bareShown.toFixed(1)} MB | ${(memory.shellUsed / memory.bareShown).toFixed(2)}× |`)
  console.log(`| PSS after ${hiddenSeconds} s hidden in the tray | ${memory.shellHidden.toFixed(1)} MB | ${memory.bareLater.toFixed(1)} MB (left alone as long) | ${(memory.shellHidden / memory.bareLater).toFixed(2)}× |`)
  console.log(`| hidden against shown | ${(100 * (1 - memory.shellHidden / memory.shellUsed)).toFixed(0)} % lower than after use, ${(100 * (1 - memory.shellHidden / memory.shellShown)).toFixed(0)} % lower than shown | | |`)
  console.log(`samples (ms): first row ${shell.map((s) => s.firstRowMs.toFixed(0)).join(', ')}; live ${shell.map((s) => s.livePageMs.toFixed(0)).join(', ')}; bare ${bare.map((b) => b.toFixed(0)).join(', ')}`)
} finally {
  profile.remove()
  await service.stop()
}
