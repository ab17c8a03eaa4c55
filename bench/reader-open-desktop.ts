// Click on a row to the body painted, inside the desktop shell's own web engine: a 2 KB plain
// message, a 150 KB newsletter and a conversation of 10 messages, each opened first from the service
// (not yet in the page's memory) and then again from memory. Run with `make bench-reader-desktop`
// (it builds first and provides the display). Figures only: nothing here fails on time.
//
// The click is a real pointer click through WebDriver; its time is the click event's own time
// stamp, so the driver's round trips are not counted. "Painted" is the first task after the
// animation frame in which every body the reader shows has loaded in its frame and the reader has
// attached to it (measured and intercepting clicks): a probe in the frame's parent, checked once
// a frame while a measurement runs, that adds no work to the page otherwise.
import { readFileSync } from 'node:fs'
import { deliver, mailboxUser } from '../e2e/support/readerMail.ts'
import { startService } from '../e2e/support/service.ts'
import { launchDesktop, waitFor, type DesktopApp } from '../e2e/desktop/support/desktop.ts'

const rounds = Number(process.env.BENCH_ROUNDS ?? 15)
/** Separate copies of each case, so that each first (uncached) opening is its own sample. */
const copies = Number(process.env.BENCH_COPIES ?? 3)
const shellArgs = (process.env.BENCH_SHELL_ARGS ?? '').split(' ').filter(Boolean)

function plainMessage(): string {
  const line = 'The figures for the third quarter are attached; please look at the second table before Friday.'
  const lines: string[] = []
  while (lines.join('\n').length < 2048) lines.push(line)
  return lines.join('\n').slice(0, 2048)
}

/** A newsletter as mail clients receive them: nested layout tables, inline styles, many links. */
function newsletter(): string {
  const story = (i: number) =>
    `<tr><td style="padding:16px 24px;border-bottom:1px solid #eee;font-family:Georgia,serif">` +
    `<h2 style="margin:0 0 8px;font-size:20px;color:#222">Story ${i}: what changed in the market this week</h2>` +
    `<p style="margin:0 0 8px;font-size:15px;line-height:1.6;color:#444">Analysts expected a quiet week, but three ` +
    `announcements moved prices in ways nobody had planned for. <a href="https://news.example.com/story/${i}?utm_source=mail" ` +
    `style="color:#0a58ca">Read the whole story</a> or <a href="https://news.example.com/topic/${i}" style="color:#0a58ca">` +
    `follow the topic</a>.</p><table role="presentation" width="100%"><tr><td style="font-size:13px;color:#888">` +
    `${i * 3} min read</td><td align="right" style="font-size:13px"><a href="https://news.example.com/share/${i}">Share</a>` +
    `</td></tr></table></td></tr>`
  let stories = ''
  for (let i = 1; stories.length < 150_000; i++) stories += story(i)
  return (
    `<html><head><style>@media (max-width:600px){.outer{width:100%!important}} td{vertical-align:top}</style></head>` +
    `<body style="margin:0;background:#f4f4f4"><table role="presentation" class="outer" width="640" align="center" ` +
    `style="background:#fff;margin:0 auto">${stories}<tr><td style="padding:24px;font-size:12px;color:#999">` +
    `You receive this because you subscribed. <a href="https://news.example.com/unsubscribe">Unsubscribe</a></td></tr>` +
    `</table></body></html>`
  )
}

interface Case {
  name: string
  /** Subject the reader shows, and the row's id (the newest message of a conversation). */
  subject: string
  rows: string[]
  conversation: boolean
}

const service = await startService({ PELIMO_SYNC_DELAY_MS: '0' })
let app: DesktopApp | null = null
try {
  const user = await mailboxUser(service, 'bench-reader')
  const start = Date.now() - 3_600_000
  let minute = 0
  const at = () => new Date(start + minute++ * 60_000).toISOString()
  const plain: Case = { name: '2 KB plain message', subject: 'Third quarter figures', rows: [], conversation: false }
  const letter: Case = { name: '150 KB newsletter', subject: 'This week in the markets', rows: [], conversation: false }
  const thread: Case = { name: 'conversation of 10 messages', subject: 'Planning the offsite', rows: [], conversation: true }
  const from = { name: 'Jordan Lee', email: 'jordan@example.org' }
  const html = newsletter()
  const text = plainMessage()
  for (let copy = 0; copy < copies; copy++) {
    plain.rows.push((await deliver(service, user, { from, subject: plain.subject, text, seen: true, date: at() })).id)
    letter.rows.push((await deliver(service, user, { from, subject: letter.subject, html, text: '', seen: true, date: at() })).id)
    let last = ''
    for (let i = 0; i < 10; i++) {
      const reply = `${i % 2 ? 'Sounds good' : 'How about'} option ${i + 1}: the venue by the lake, two nights, the train from the city.\n\n> earlier text`
      last = (await deliver(service, user, {
        from: i % 2 ? from : { name: 'Sam Doe', email: 'sam@example.org' },
        subject: i === 0 ? thread.subject : `Re: ${thread.subject}`,
        text: reply,
        threadId: `offsite-${copy}`,
        seen: true,
        date: at(),
      })).id
    }
    thread.rows.push(last)
  }
  const parking = (await deliver(service, user, { from, subject: 'Lunch?', text: 'Noon at the usual place.', seen: true, date: at() })).id

  app = await launchDesktop({ args: shellArgs })
  const shell = app
  await shell.execute(`localStorage.setItem('pelimo.token', arguments[0]); location.hash = '#/mail/inbox'; location.reload()`, user.token)
  await waitFor('the inbox', () => shell.execute<boolean>(`return !!document.querySelector('[role="option"][data-id]')`), 60_000)

  /** Clicks the row of `id` and resolves with the milliseconds from the click to the body painted. */
  async function open(id: string, subject: string, conversation: boolean): Promise<number> {
    const row = await shell.execute<unknown>(
      `const [id, subject, conversation] = arguments
      const scroller = document.querySelector('.list-scroll')
      const find = () => document.querySelector('[role="option"][data-id="' + CSS.escape(id) + '"]')
      scroller.scrollTop = 0
      while (!find() && scroller.scrollTop + scroller.clientHeight < scroller.scrollHeight) {
        scroller.scrollTop += scroller.clientHeight / 2
        await new Promise((resolve) => requestAnimationFrame(resolve))
      }
      const row = find()
      if (!row) throw new Error('no row for ' + id)
      row.scrollIntoView({ block: 'center' })
      await new Promise((resolve) => requestAnimationFrame(resolve))
      const painted = () => {
        const shown = conversation
          ? document.querySelector('[data-testid="conversation"] .subject')
          : document.querySelector('[data-testid="reader-subject"]')
        if (!shown || !shown.textContent.includes(subject)) return false
        if (conversation && document.querySelectorAll('[data-testid="conversation-message"]').length !== 10) return false
        const frames = [...document.querySelectorAll('[data-testid="message-frame"]')]
        if (conversation && frames.length < document.querySelectorAll('[data-testid="conversation-message"][data-expanded="true"]').length) return false
        return frames.length > 0 && frames.every((frame) => {
          const doc = frame.contentDocument
          return !!doc && doc.readyState === 'complete' &&
            doc.documentElement.getAttribute('data-pelimo-document') === frame.dataset.attached
        })
      }
      window.__bench = new Promise((resolve) => {
        document.addEventListener('click', (event) => {
          const clicked = event.timeStamp
          const deadline = performance.now() + 30000
          const check = () => {
            if (painted()) setTimeout(() => resolve(performance.now() - clicked), 0)
            else if (performance.now() > deadline) resolve(-1)
            else requestAnimationFrame(check)
          }
          requestAnimationFrame(check)
        }, { capture: true, once: true })
      })
      return row`,
      id,
      subject,
      conversation,
    )
    await shell.actions([
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', origin: row, x: 0, y: 0 },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ])
    const ms = await shell.execute<number>('return await window.__bench')
    if (ms < 0) throw new Error(`the body of ${subject} was not painted`)
    return ms
  }

  const median = (values: number[]) => {
    const sorted = [...values].sort((a, b) => a - b)
    const mid = Math.floor(sorted.length / 2)
    return sorted.length % 2 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2
  }
  const p90 = (values: number[]) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.ceil(values.length * 0.9) - 1)]!

  // The parking message warms the engine and the page; every measured click starts from it.
  await open(parking, 'Lunch?', false)
  const results: { name: string; first: number[]; cached: number[] }[] = []
  for (const item of [plain, letter, thread]) {
    const first: number[] = []
    const cached: number[] = []
    for (const id of item.rows) {
      first.push(await open(id, item.subject, item.conversation))
      await open(parking, 'Lunch?', false)
    }
    for (let i = 0; i < rounds; i++) {
      cached.push(await open(item.rows[0]!, item.subject, item.conversation))
      await open(parking, 'Lunch?', false)
    }
    results.push({ name: item.name, first, cached })
  }

  const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')
  const cores = readFileSync('/proc/cpuinfo', 'utf8').match(/^processor/gm)?.length
  console.log(`\nreader in the desktop shell: click on a row → body painted (${copies} first openings, ${rounds} from memory each)`)
  console.log(`load average at the end: ${load} (on ${cores} cores)`)
  const range = (values: number[]) =>
    `${median(values).toFixed(0)} ms (${Math.min(...values).toFixed(0)}–${Math.max(...values).toFixed(0)})`
  console.log('| engine | message | body from the service | body in memory (goal ≤ 100 ms) | in memory, p90 |')
  console.log('|---|---|---|---|---|')
  for (const r of results) {
    console.log(`| desktop shell (WebKitGTK) | ${r.name} | ${range(r.first)} | ${range(r.cached)} | ${p90(r.cached).toFixed(0)} ms |`)
  }
  for (const r of results) {
    console.log(`samples ${r.name} (ms): first ${r.first.map((v) => v.toFixed(0)).join(', ')}; memory ${r.cached.map((v) => v.toFixed(0)).join(', ')}`)
  }
} finally {
  await app?.stop()
  await service.stop()
}
