import { describe, expect, test } from 'vitest'
import { EdgeSwipe, type SwipePointer } from './edgeSwipe'

const touch = (x: number, y: number, extra: Partial<SwipePointer> = {}): SwipePointer => ({
  pointerId: 1,
  pointerType: 'touch',
  isPrimary: true,
  x,
  y,
  ...extra,
})

function swipe(from: SwipePointer, to: { x: number; y: number }, enabled = true): boolean {
  const gesture = new EdgeSwipe()
  if (!gesture.down(from, enabled, false)) return false
  // Two steps, as a finger reports several moves on its way.
  gesture.move({ ...from, x: (from.x + to.x) / 2, y: (from.y + to.y) / 2 })
  gesture.move({ ...from, ...to })
  return gesture.up({ ...from, ...to }, enabled).open
}

describe('edge swipe', () => {
  test.each([
    ['from 10 px, 60 right with 20 drift opens', touch(10, 300), { x: 70, y: 320 }, true],
    ['from 30 px does not start', touch(30, 300), { x: 120, y: 300 }, false],
    ['a short swipe of 40 px does not open', touch(10, 300), { x: 50, y: 300 }, false],
    ['mostly vertical does not open', touch(10, 300), { x: 60, y: 360 }, false],
    ['leftwards does not open', touch(20, 300), { x: 0, y: 300 }, false],
    ['a mouse never starts it', touch(5, 300, { pointerType: 'mouse' }), { x: 100, y: 300 }, false],
    ['a pen does', touch(5, 300, { pointerType: 'pen' }), { x: 100, y: 300 }, true],
    ['a second pointer of a multi-touch does not start', touch(5, 300, { isPrimary: false }), { x: 100, y: 300 }, false],
  ])('%s', (_name, from, to, opens) => {
    expect(swipe(from, to)).toBe(opens)
  })

  test('disabled (a dialog is open) never opens', () => {
    expect(swipe(touch(10, 300), { x: 100, y: 300 }, false)).toBe(false)
  })

  test('a second finger cancels a running gesture', () => {
    const gesture = new EdgeSwipe()
    gesture.down(touch(10, 300), true, false)
    expect(gesture.move(touch(40, 300))).toBe('capture')
    gesture.down(touch(200, 300, { pointerId: 2, isPrimary: false }), true, false)
    expect(gesture.up(touch(100, 300), true).open).toBe(false)
  })

  test('clicks are swallowed after a horizontal movement only', () => {
    const gesture = new EdgeSwipe()
    gesture.down(touch(10, 300), true, false)
    gesture.move(touch(10, 340))
    expect(gesture.up(touch(10, 340), true)).toEqual({ open: false, swallowClicks: false })
    gesture.down(touch(10, 300), true, false)
    gesture.move(touch(30, 300))
    expect(gesture.up(touch(30, 300), true)).toEqual({ open: false, swallowClicks: true })
  })

  test('a start on a field or link is left alone', () => {
    expect(new EdgeSwipe().down(touch(10, 300), true, true)).toBe(false)
  })
})
