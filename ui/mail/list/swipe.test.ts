import { describe, expect, test } from 'vitest'
import { SWIPE_PANEL, SwipeTracker } from './swipe'

function drag(wasOpen: boolean, path: [number, number][]) {
  const tracker = new SwipeTracker(100, 100, wasOpen)
  const moves = path.map(([dx, dy]) => tracker.move(100 + dx, 100 + dy))
  return { tracker, moves, open: tracker.release() }
}

describe('row swipe', () => {
  test.each([
    { case: '60 px left closes again (60 < 69.3)', wasOpen: false, path: [[-12, 0], [-60, 0]] as [number, number][], open: false },
    { case: '80 px left opens', wasOpen: false, path: [[-12, 0], [-80, 0]] as [number, number][], open: true },
    { case: 'an open row dragged 140 px right closes', wasOpen: true, path: [[20, 0], [140, 0]] as [number, number][], open: false },
    { case: 'an open row dragged 100 px right stays open', wasOpen: true, path: [[20, 0], [100, 0]] as [number, number][], open: true },
    { case: 'a vertical gesture leaves a closed row closed', wasOpen: false, path: [[-4, 30], [-120, 40]] as [number, number][], open: false },
    { case: 'a tap keeps an open row open', wasOpen: true, path: [[2, 1]] as [number, number][], open: true },
  ])('$case', ({ wasOpen, path, open }) => {
    expect(drag(wasOpen, path).open).toBe(open)
  })

  test('12 px right and 10 px down is vertical (12 <= 1.25 x 10): the list scrolls', () => {
    const { moves } = drag(false, [[12, 10], [-150, 10]])
    expect(moves[0]!.axis).toBe('vertical')
    expect(moves[1]).toMatchObject({ axis: 'vertical', offset: 0 })
  })

  test('the axis waits for 10 px of movement and is then kept', () => {
    const { moves } = drag(false, [[-6, 0], [-9, 2], [-10, 0], [-10, 80]])
    expect(moves.map((move) => move.axis)).toEqual(['undecided', 'undecided', 'horizontal', 'horizontal'])
  })

  test('the offset follows the finger within the panel and only a closed row reports the start', () => {
    const closed = drag(false, [[-20, 0], [-500, 0], [40, 0]])
    expect(closed.moves.map((move) => move.offset)).toEqual([-20, -SWIPE_PANEL, 0])
    expect(closed.moves.map((move) => move.started)).toEqual([true, false, false])
    const open = drag(true, [[-20, 0], [30, 0]])
    expect(open.moves.map((move) => move.offset)).toEqual([-SWIPE_PANEL, -168])
    expect(open.moves.some((move) => move.started)).toBe(false)
  })
})
