import { describe, expect, test } from 'vitest'
import { nextFrameHeight, type Measurement } from './useBodyFrame'

/** Feeds a content that answers each frame height with `content(frame)` until the height settles. */
function settle(content: (frame: number) => number, start = 80): number[] {
  let frame = start
  let last: Measurement | null = null
  const heights = [frame]
  for (let i = 0; i < 50; i++) {
    const step = nextFrameHeight(last, content(frame), frame)
    last = step.measurement
    if (step.height === null) break
    frame = step.height
    heights.push(frame)
  }
  return heights
}

describe('the frame height', () => {
  test.each([
    ['fixed content fits in one step', () => 500, 80, [80, 504]],
    ['content of 100% of the frame plus padding settles', (frame: number) => frame + 10, 80, [80, 94]],
    ['content of exactly the frame height settles at once', (frame: number) => frame, 80, [80]],
    ['small content shrinks a tall frame', () => 120, 2000, [2000, 124]],
  ])('%s', (_name, content, start, heights) => {
    expect(settle(content, start)).toEqual(heights)
  })

  test('a later real change (an image loaded) still grows the frame', () => {
    let last: Measurement | null = null
    let step = nextFrameHeight(last, 300, 80)
    last = step.measurement
    expect(step.height).toBe(304)
    step = nextFrameHeight(last, 300, 304)
    last = step.measurement
    expect(step.height).toBeNull()
    step = nextFrameHeight(last, 900, 304)
    expect(step.height).toBe(904)
  })

  test('measuring a settled state again keeps the height', () => {
    // A body of min-height: 100vh inside the padded card: always 10 px taller than the frame.
    const first = nextFrameHeight(null, 90, 80)
    expect(first.height).toBe(94)
    const followed = nextFrameHeight(first.measurement, 104, 94)
    expect(followed.height).toBeNull()
    let last = followed.measurement
    for (let i = 0; i < 5; i++) {
      const again = nextFrameHeight(last, 104, 94)
      expect(again.height).toBeNull()
      last = again.measurement
    }
  })

  test('changes within the slack are ignored', () => {
    expect(nextFrameHeight({ content: 300, frame: 304 }, 302, 304).height).toBeNull()
  })
})
