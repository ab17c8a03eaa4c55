// Main-thread CPU time of each frame, from a Chromium trace: the thread time (not the wall time) of
// the task that runs the frame's animation-frame callbacks, the work they start (the list's update)
// and the frame's style, layout, paint and commit. A busy machine stretches the wall time of a frame
// but not the work in it, so this figure compares runs made under different loads.
import type { Browser, Page } from 'playwright-core'

const CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline']

interface TraceEvent {
  name: string
  ph: string
  pid: number
  tid: number
  ts: number
  dur?: number
  tdur?: number
  args?: { name?: string; data?: { frames?: { processId?: number }[] } }
}

/** Runs `work` on `page` under a trace and answers its result with each frame's CPU time (ms). */
export async function withFrameCpu<T>(browser: Browser, page: Page, work: () => Promise<T>): Promise<{ result: T; cpu: number[] }> {
  await browser.startTracing(page, { categories: CATEGORIES })
  const result = await work().finally(() => undefined)
  const buffer = await browser.stopTracing()
  return { result, cpu: frameCpu(JSON.parse(buffer.toString('utf8')) as { traceEvents: TraceEvent[] }) }
}

function frameCpu(trace: { traceEvents: TraceEvent[] }): number[] {
  const events = trace.traceEvents
  const started = events.find((event) => event.name === 'TracingStartedInBrowser')
  const pid = started?.args?.data?.frames?.[0]?.processId
  const main = events.find((event) => event.ph === 'M' && event.name === 'thread_name' && event.pid === pid && event.args?.name === 'CrRendererMain')
  if (!main) return []
  const onMain = events
    .filter((event) => event.ph === 'X' && event.pid === main.pid && event.tid === main.tid)
    .sort((a, b) => a.ts - b.ts || (b.dur ?? 0) - (a.dur ?? 0))
  // Top-level tasks hold the nested events; a frame is a task with an animation-frame callback.
  const frames: number[] = []
  let task: TraceEvent | null = null
  let hasFrame = false
  const close = () => {
    if (task && hasFrame) frames.push((task.tdur ?? task.dur ?? 0) / 1000)
  }
  for (const event of onMain) {
    if (!task || event.ts >= task.ts + (task.dur ?? 0)) {
      close()
      task = event
      hasFrame = event.name === 'FireAnimationFrame'
    } else if (event.name === 'FireAnimationFrame') {
      hasFrame = true
    }
  }
  close()
  return frames
}
