// The message list with a 100,000-message inbox, in Chromium against the local service. Reports
// figures only; it never fails on them.
//
// - rows in the page while scrolling through 5,000 rows (goal: at most the visible rows + 16);
// - frame times while scrolling: for each frame, from the start of its animation-frame callback (where
//   the list is scrolled) until a task queued there runs, which is after the browser's style, layout
//   and paint of that frame (p50 and p95; goal p95 ≤ 8 ms);
// - the same for a bare page holding copies of the list's rows, windowed by plain DOM code and
//   scrolled in turns with the app (message-list.baseline.ts): what the engine alone costs here, now;
// - the main-thread CPU time of each frame of both, from a trace (message-list.cpu.ts): the work in
//   a frame, which, unlike its wall time, a busy machine does not stretch;
// - from a click on a folder to its first 50 rows painted (median of 5; goal ≤ 100 ms on loopback);
// - the JavaScript heap after the scroll, after a garbage collection.
import { execFileSync } from 'node:child_process'
import { loadavg } from 'node:os'
import { fileURLToPath } from 'node:url'
import { chromium, type Page } from 'playwright-core'
import { startLocalService } from './support/localService.ts'
import { openBaseline } from './message-list.baseline.ts'
import { withFrameCpu } from './message-list.cpu.ts'

const root = fileURLToPath(new URL('..', import.meta.url))
const port = Number(process.env.PELIMO_BENCH_PORT ?? '17852')
const origin = `http://127.0.0.1:${port}`
const ROWS_TO_SCROLL = Number(process.env.PELIMO_BENCH_ROWS ?? '5000')
const CHUNK = 500
// `--trace=FILE` records the scroll as a Chromium performance trace (open it in the DevTools
// Performance panel) to see where a frame's time goes.
const TRACE_CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'disabled-by-default-devtools.timeline.frame', 'v8.execute', 'blink.user_timing', 'disabled-by-default-v8.cpu_profiler']

if (!process.argv.includes('--no-build')) {
  execFileSync('npm', ['run', '--silent', 'build:ui'], { cwd: root, stdio: 'inherit', env: { ...process.env, VITE_PELIMO_SERVICE_ORIGIN: origin } })
}

const service = startLocalService(port, { PELIMO_SEED_SIZE: 'large' })

async function api<T>(path: string, token: string, init: RequestInit = {}): Promise<T> {
  const reply = await fetch(`${origin}/api/v1${path}`, {
    ...init,
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
  })
  return (await reply.json()) as T
}

function percentile(values: number[], p: number): number {
  const sorted = [...values].sort((a, b) => a - b)
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] ?? NaN
}

interface ScrollRun {
  frames: number[]
  maxRows: number
  visible: number
  loaded: number
}

/**
 * Scrolls the list on `page` one step (three rows) per frame until row `target` is at the top,
 * timing every frame. Run again with a larger target, it carries on from where it stopped.
 */
function scrollTo(page: Page, target: number): Promise<ScrollRun> {
  return page.evaluate(async (target) => {
    const scroller = document.querySelector<HTMLElement>('.list-scroll')!
    const pitch = () => {
      const options = scroller.querySelectorAll<HTMLElement>('[role="option"]')
      return options.length > 1 ? options[1]!.getBoundingClientRect().top - options[0]!.getBoundingClientRect().top : 86
    }
    const setsize = () => Number(scroller.querySelector('[role="option"]')?.getAttribute('aria-setsize') ?? '0')
    const step = Math.round(pitch() * 3)
    const frames: number[] = []
    let maxRows = 0
    const afterRender = () =>
      new Promise<number>((resolve) => {
        const channel = new MessageChannel()
        channel.port1.onmessage = () => resolve(performance.now())
        channel.port2.postMessage(null)
      })
    while (scroller.scrollTop / pitch() < target) {
      await new Promise<void>((resolve) =>
        requestAnimationFrame(async () => {
          const start = performance.now()
          const end = scroller.scrollHeight - scroller.clientHeight
          if (scroller.scrollTop < end) {
            scroller.scrollTop = Math.min(end, scroller.scrollTop + step)
            scroller.dispatchEvent(new Event('scroll'))
            frames.push((await afterRender()) - start)
          }
          maxRows = Math.max(maxRows, scroller.querySelectorAll('[role="option"]').length)
          resolve()
        }),
      )
      // At the end of the loaded rows the next page is on its way: wait for it without timing.
      if (scroller.scrollTop >= scroller.scrollHeight - scroller.clientHeight - 1) {
        const before = setsize()
        const deadline = performance.now() + 10_000
        while (setsize() === before && performance.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 20))
      }
    }
    return { frames, maxRows, visible: Math.ceil(scroller.clientHeight / pitch()), loaded: setsize() }
  }, target)
}

/** From a click on the folder's row to the frame after its first 50 rows are in the list. */
function clickToRows(page: Page, folderId: string, firstId: string): Promise<number> {
  return page.evaluate(
    async ({ folderId, firstId }) => {
      const button = document.querySelector<HTMLElement>(`li[data-folder-id="${folderId}"] .folder-main`)!
      const start = performance.now()
      button.click()
      await new Promise<void>((resolve) => {
        const ready = () => {
          const row = document.querySelector('[role="option"]')
          return row?.getAttribute('data-id') === firstId && Number(row.getAttribute('aria-setsize')) >= 50
        }
        if (ready()) return resolve()
        const observer = new MutationObserver(() => {
          if (ready()) {
            observer.disconnect()
            resolve()
          }
        })
        observer.observe(document.body, { subtree: true, childList: true, attributes: true })
      })
      await new Promise((resolve) => requestAnimationFrame(resolve))
      await new Promise((resolve) => {
        const channel = new MessageChannel()
        channel.port1.onmessage = resolve
        channel.port2.postMessage(null)
      })
      return performance.now() - start
    },
    { folderId, firstId },
  )
}

let browser
try {
  const started = performance.now()
  await service.ready(120_000)
  console.log(`local service with 100,000 messages ready in ${((performance.now() - started) / 1000).toFixed(1)} s`)
  const login = await api<{ token: string }>('/auth/login', '', {
    method: 'POST',
    body: JSON.stringify({ email: 'demo@pelimo.test', password: 'pelimo-demo', device: { name: 'bench', platform: 'web' } }),
  })
  const folders = await api<{ id: string; name: string; role: string; accountId: string }[]>('/mail/folders', login.token)
  const inbox = folders.find((f) => f.role === 'inbox' && f.name === 'INBOX')!
  const drafts = folders.find((f) => f.accountId === inbox.accountId && f.role === 'drafts')!
  const firstPage = await api<{ items: { id: string }[] }>(`/mail/messages?folder=${inbox.id}&limit=50&threads=1`, login.token)

  const executablePath = execFileSync('which', ['chromium'], { encoding: 'utf8' }).trim()
  browser = await chromium.launch({ executablePath, headless: true, args: ['--no-sandbox', '--enable-precise-memory-info'] })
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } })
  // The TypeScript loader names inner functions through a helper the page does not have.
  await page.addInitScript('globalThis.__name = (fn) => fn')
  await page.goto(`${origin}/startup.css`)
  await page.evaluate((token) => localStorage.setItem('pelimo.token', token), login.token)

  // Folder click to first rows: the inbox from Drafts, five times.
  await page.goto(`${origin}/mail/${drafts.id}`)
  await page.locator(`li[data-folder-id="${inbox.id}"]`).waitFor()
  const clicks: number[] = []
  for (let i = 0; i < 5; i++) {
    await page.locator(`li[data-folder-id="${drafts.id}"] .folder-main`).click()
    await page.waitForFunction(() => new URL(location.href).pathname.split('/').length === 3 && !document.querySelector('[aria-busy="true"]'))
    clicks.push(await clickToRows(page, inbox.id, firstPage.items[0]!.id))
  }
  const [rowCount] = await page.locator('[role="option"]').evaluateAll((rows) => [rows.length])
  console.log(`folder click to its first 50 rows painted: median ${percentile(clicks, 50).toFixed(0)} ms, runs ${clicks.map((ms) => ms.toFixed(0)).join(', ')} ms (goal ≤ 100 ms); ${rowCount} rows in the page`)

  // The app and the bare baseline take turns, a chunk of rows each, so that both meet the same
  // load from the rest of the machine.
  const baseline = await openBaseline(browser, page, ROWS_TO_SCROLL + 200)
  const trace = process.argv.find((arg) => arg.startsWith('--trace='))?.slice('--trace='.length)
  if (trace) await browser.startTracing(page, { path: trace, categories: TRACE_CATEGORIES })
  const app: ScrollRun = { frames: [], maxRows: 0, visible: 0, loaded: 0 }
  const bare: number[] = []
  const appCpu: number[] = []
  const bareCpu: number[] = []
  const loadBefore = loadavg()[0]!
  for (let target = CHUNK; target <= ROWS_TO_SCROLL; target += CHUNK) {
    const { result: run, cpu } = trace ? { result: await scrollTo(page, target), cpu: [] } : await withFrameCpu(browser, page, () => scrollTo(page, target))
    app.frames.push(...run.frames)
    appCpu.push(...cpu)
    Object.assign(app, { maxRows: Math.max(app.maxRows, run.maxRows), visible: run.visible, loaded: run.loaded })
    if (trace) continue
    const { result: bareRun, cpu: bareRunCpu } = await withFrameCpu(browser, baseline, () => scrollTo(baseline, target))
    bare.push(...bareRun.frames)
    bareCpu.push(...bareRunCpu)
  }
  if (trace) await browser.stopTracing()
  const load = `load average ${loadBefore.toFixed(1)} before, ${loadavg()[0]!.toFixed(1)} after`
  console.log(
    `scrolling through ${ROWS_TO_SCROLL} rows (${app.loaded} loaded by paging): rows in the page at most ${app.maxRows} ` +
      `for ${app.visible} visible (goal ≤ ${app.visible + 16})`,
  )
  const figures = (frames: number[]) =>
    `p50 ${percentile(frames, 50).toFixed(1)} ms, p95 ${percentile(frames, 95).toFixed(1)} ms, max ${Math.max(...frames).toFixed(1)} ms over ${frames.length} frames`
  console.log(`frame times, app: ${figures(app.frames)} (goal p95 ≤ 8 ms; ${load})`)
  if (bare.length > 0) console.log(`frame times, bare page with the same rows, same run: ${figures(bare)}`)
  if (appCpu.length > 0) {
    console.log(`main-thread CPU per frame, app: ${figures(appCpu)}`)
    console.log(`main-thread CPU per frame, bare page: ${figures(bareCpu)}`)
  }
  await baseline.close()

  const cdp = await page.context().newCDPSession(page)
  await cdp.send('HeapProfiler.collectGarbage')
  const heap = (await cdp.send('Runtime.getHeapUsage')) as { usedSize: number; totalSize: number }
  console.log(`JavaScript heap after the scroll: ${(heap.usedSize / 1024 / 1024).toFixed(1)} MB used of ${(heap.totalSize / 1024 / 1024).toFixed(1)} MB`)
} finally {
  await browser?.close()
  service.stop()
}
