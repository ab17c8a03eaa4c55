import { afterEach, describe, expect, test, vi } from 'vitest'

afterEach(() => {
  vi.unstubAllGlobals()
  vi.useRealTimers()
  performance.clearMarks()
  vi.resetModules()
})

describe('start-up marks', () => {
  test('a mark is recorded once per page load, whatever calls it again later', async () => {
    const { markOnce } = await import('./startMarks')
    markOnce('pelimo:live-page')
    const first = performance.getEntriesByName('pelimo:live-page')[0]!.startTime
    markOnce('pelimo:live-page')
    expect(performance.getEntriesByName('pelimo:live-page').map((e) => e.startTime)).toEqual([first])
  })

  test('the paint mark waits for the frame and the task after it', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] })
    const frames: (() => void)[] = []
    vi.stubGlobal('requestAnimationFrame', (run: () => void) => frames.push(run))
    const { markAfterPaint } = await import('./startMarks')
    markAfterPaint('pelimo:first-row')
    expect(performance.getEntriesByName('pelimo:first-row')).toHaveLength(0)
    frames.shift()!()
    expect(performance.getEntriesByName('pelimo:first-row')).toHaveLength(0)
    vi.runAllTimers()
    expect(performance.getEntriesByName('pelimo:first-row')).toHaveLength(1)
    // A later list (another view, a reload of rows) does not move the start-up mark.
    markAfterPaint('pelimo:first-row')
    expect(frames).toHaveLength(0)
  })
})
