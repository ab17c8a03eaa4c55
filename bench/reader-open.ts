// From a click on a row of the message list to the message's body painted in the reader, in Chromium
// against the local service: a 2 KB plain message, a 150 KB newsletter and a conversation of ten
// messages, each the first time (the body comes from the service) and again (the body is in the
// mail store's memory). Reports figures only; it never fails on them. Goal: ≤ 100 ms for a body
// already in memory, on loopback.
//
// The clock starts at the click event the browser gives the row (the click handler's own
// `event.timeStamp`), and stops when a task queued from the first animation frame that has the body
// in its frame runs, which is after that frame's style, layout and paint.
import { execFileSync } from 'node:child_process'
import { mkdirSync, writeFileSync } from 'node:fs'
import { loadavg } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium, type Page } from 'playwright-core'
import { startLocalService } from './support/localService.ts'

const root = fileURLToPath(new URL('..', import.meta.url))
const port = Number(process.env.PELIMO_BENCH_PORT ?? '7642')
const origin = `http://127.0.0.1:${port}`
// At least two: the in-memory figure opens another plain message in between.
const COPIES = Math.max(2, Number(process.env.BENCH_COPIES ?? '5'))

// The same clicks inside the desktop shell's engine drive the real executable through WebDriver
// (a display and the shell built for the tests' port: `make bench-reader-desktop`).
if (process.argv.includes('--shell')) {
  await import('./reader-open-desktop.ts')
  process.exit(0)
}

if (!process.argv.includes('--no-build')) {
  execFileSync('npm', ['run', '--silent', 'build:ui'], { cwd: root, stdio: 'inherit', env: { ...process.env, VITE_PELIMO_SERVICE_ORIGIN: origin } })
}

const service = startLocalService(port, { PELIMO_DEV_CONTROLS: '1' })

async function control<T>(method: string, path: string, body?: unknown): Promise<T> {
  const reply = await fetch(`${origin}/__dev${path}`, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  if (!reply.ok) throw new Error(`${method} ${path}: ${reply.status} ${await reply.text()}`)
  return (await reply.json()) as T
}

/** About `bytes` of plain text in paragraphs. */
function plainText(bytes: number, marker: string): string {
  const sentence = 'The quarterly figures are in and the team would like to go through them on Thursday. '
  let text = `${marker}\n\n`
  while (text.length < bytes) text += `${sentence.repeat(3)}\n\n`
  return text.slice(0, bytes)
}

/** A newsletter of about `bytes`: nested layout tables, inline styles, headings, links and pictures. */
function newsletter(bytes: number, marker: string): string {
  const story = (n: number) =>
    `<tr><td style="padding:16px 24px;font-family:Helvetica,Arial,sans-serif;font-size:15px;line-height:22px;color:#333333">` +
    `<h2 style="margin:0 0 8px;font-size:20px;color:#111111">Story ${n}: what changed this week</h2>` +
    `<table role="presentation" width="100%" cellpadding="0" cellspacing="0"><tr>` +
    `<td width="120" valign="top"><img src="https://news.example.com/img/story-${n}.jpg" width="120" height="80" alt="" style="display:block;border:0"></td>` +
    `<td valign="top" style="padding-left:16px">${'Prices moved, a new store opened downtown and readers wrote in with questions about delivery times. '.repeat(4)}` +
    `<a href="https://news.example.com/story/${n}?utm_source=mail" style="color:#0a66c2;text-decoration:underline">Read more</a></td>` +
    `</tr></table></td></tr>`
  let rows = ''
  let n = 0
  while (rows.length < bytes - 2_000) rows += story(++n)
  return (
    `<!doctype html><html><head><style>body{margin:0;background:#f2f2f2}.wrapper{width:100%;max-width:640px;margin:0 auto}</style></head>` +
    `<body><table role="presentation" class="wrapper" width="640" align="center" cellpadding="0" cellspacing="0" style="background:#ffffff">` +
    `<tr><td style="padding:24px;font-family:Helvetica,Arial,sans-serif"><h1 style="margin:0">${marker}</h1></td></tr>${rows}` +
    `<tr><td style="padding:24px;font-size:12px;color:#888888">You receive this because you subscribed. <a href="https://news.example.com/unsubscribe">Unsubscribe</a></td></tr>` +
    `</table></body></html>`
  )
}

interface Sample {
  kind: string
  copy: number
  cached: boolean
  ms: number
}

/**
 * Clicks the row `rowId` and answers the milliseconds from the row's click event to the end of the
 * first frame painted with a body frame that holds `marker`.
 */
async function clickToBody(page: Page, rowId: string, marker: string): Promise<number> {
  await page.evaluate(
    ({ rowId, marker }) => {
      const w = window as unknown as { __bodyPainted: Promise<number> }
      w.__bodyPainted = new Promise<number>((resolve) => {
        let clicked = -1
        const row = document.querySelector(`[role="option"][data-id="${rowId}"]`)!
        row.addEventListener('click', (event) => (clicked = event.timeStamp), { capture: true, once: true })
        const shown = () =>
          Array.from(document.querySelectorAll<HTMLIFrameElement>('[data-testid="message-frame"]')).some((frame) => {
            const doc = frame.contentDocument
            return (
              doc !== null &&
              frame.dataset.attached !== undefined &&
              doc.documentElement.getAttribute('data-pelimo-document') === frame.dataset.attached &&
              (doc.body?.textContent ?? '').includes(marker)
            )
          })
        const check = () => {
          if (clicked < 0 || !shown()) return requestAnimationFrame(check)
          // This frame has the body: the task after it runs once it is painted.
          const channel = new MessageChannel()
          channel.port1.onmessage = () => resolve(performance.now() - clicked)
          channel.port2.postMessage(null)
        }
        requestAnimationFrame(check)
      })
    },
    { rowId, marker },
  )
  await page.locator(`[role="option"][data-id="${rowId}"]`).click()
  return page.evaluate(() => (window as unknown as { __bodyPainted: Promise<number> }).__bodyPainted)
}

/** Waits until the service has nothing in flight (the reader's automatic "read", for example). */
async function quiet(page: Page): Promise<void> {
  await control('GET', '/settled?wait=1&timeoutMs=10000')
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))))
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b)
  const middle = Math.floor(sorted.length / 2)
  return sorted.length % 2 ? sorted[middle]! : (sorted[middle - 1]! + sorted[middle]!) / 2
}

let browser
try {
  await service.ready(30_000)
  const email = `reader-bench-${Date.now()}@example.com`
  const made = await control<{ account: { id: string } }>('POST', '/users', { email, password: 'bench password', displayName: 'Bench', mailbox: email })
  const accountId = made.account.id
  const login = (await (
    await fetch(`${origin}/api/v1/auth/login`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ email, password: 'bench password', device: { name: 'bench', platform: 'web' } }),
    })
  ).json()) as { token: string }

  const deliver = (mail: Record<string, unknown>) =>
    control<{ message: { id: string; threadId: string } }>('POST', '/deliver', { accountId, notify: false, seen: true, from: { name: 'News Desk', email: 'news@example.com' }, ...mail })

  // Every copy of each kind, newest first in the list; the marker tells its body apart.
  const targets: { kind: string; copy: number; rowId: string; marker: string }[] = []
  let minute = 0
  const date = () => new Date(Date.UTC(2026, 5, 1, 12, 0) - minute++ * 60_000).toISOString()
  for (let copy = 1; copy <= COPIES; copy++) {
    const plainMarker = `Plain note ${copy}`
    const plain = await deliver({ subject: plainMarker, text: plainText(2_048, plainMarker), date: date() })
    targets.push({ kind: '2 KB plain message', copy, rowId: plain.message.id, marker: plainMarker })

    const newsMarker = `Weekly digest ${copy}`
    const news = await deliver({ subject: newsMarker, html: newsletter(150_000, newsMarker), text: '', date: date() })
    targets.push({ kind: '150 KB newsletter', copy, rowId: news.message.id, marker: newsMarker })

    // Ten messages of one conversation: the row stands for the newest, whose body is timed.
    const threadMarker = `Planning thread ${copy}`
    const started = date()
    const first = await deliver({ subject: `Planning ${copy}`, text: `${threadMarker} message 1\n\n${plainText(1_500, 'Hi all')}`, date: started })
    let last = first.message.id
    for (let n = 2; n <= 10; n++) {
      const reply = await deliver({
        subject: `Re: Planning ${copy}`,
        text: `${threadMarker} message ${n}\n\n${plainText(1_500, 'Replying inline')}`,
        threadId: first.message.threadId,
        date: new Date(Date.parse(started) + n * 1_000).toISOString(),
      })
      last = reply.message.id
    }
    targets.push({ kind: 'conversation of 10 messages', copy, rowId: last, marker: `${threadMarker} message 10` })
  }

  const executablePath = execFileSync('which', ['chromium'], { encoding: 'utf8' }).trim()
  browser = await chromium.launch({ executablePath, headless: true, args: ['--no-sandbox', '--disable-gpu'] })
  // Tall enough that every row is in the windowed list at once.
  const page = await browser.newPage({ viewport: { width: 1400, height: 2200 } })
  await page.addInitScript('globalThis.__name = (fn) => fn')
  await page.goto(`${origin}/startup.css`)
  await page.evaluate((token) => localStorage.setItem('pelimo.token', token), login.token)
  await page.goto(`${origin}/mail`)
  for (const target of targets) await page.locator(`[role="option"][data-id="${target.rowId}"]`).waitFor()
  await quiet(page)

  const samples: Sample[] = []
  for (const target of targets) {
    // First open: the body comes from the service. Then another message, then this one again:
    // its body is in the store's memory now.
    samples.push({ kind: target.kind, copy: target.copy, cached: false, ms: await clickToBody(page, target.rowId, target.marker) })
    await quiet(page)
    const other = targets.find((entry) => entry.kind === '2 KB plain message' && entry.rowId !== target.rowId)!
    await clickToBody(page, other.rowId, other.marker)
    await quiet(page)
    samples.push({ kind: target.kind, copy: target.copy, cached: true, ms: await clickToBody(page, target.rowId, target.marker) })
    await quiet(page)
  }

  const load = loadavg().map((value) => value.toFixed(2)).join(', ')
  const kinds = [...new Set(targets.map((target) => target.kind))]
  console.log(`click on a row to the body painted, Chromium, loopback, median of ${COPIES} (load average ${load}):`)
  console.log('| message | body from the service | body in memory (goal ≤ 100 ms) |')
  console.log('|---|---|---|')
  for (const kind of kinds) {
    const cell = (cached: boolean) => {
      const runs = samples.filter((sample) => sample.kind === kind && sample.cached === cached).map((sample) => sample.ms)
      return `${median(runs).toFixed(0)} ms (${Math.min(...runs).toFixed(0)}–${Math.max(...runs).toFixed(0)})`
    }
    console.log(`| ${kind} | ${cell(false)} | ${cell(true)} |`)
  }
  const results = join(root, 'bench', 'results')
  mkdirSync(results, { recursive: true })
  writeFileSync(join(results, 'reader-open.json'), JSON.stringify({ at: new Date().toISOString(), loadAverage: loadavg(), samples }, null, 2))
} finally {
  await browser?.close()
  service.stop()
}
