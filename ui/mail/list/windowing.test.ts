import { describe, expect, test } from 'vitest'
import { estimatedPitch, measuredPitch, revealOffset, rowForKey, rowsPerPage, rowWindow, sentinelInZone } from './windowing'

describe('row pitch', () => {
  test.each([
    [0, 56],
    [2, 86],
    [3, 101],
  ])('%i preview lines are estimated at %i px', (lines, pitch) => {
    expect(estimatedPitch(lines)).toBe(pitch)
  })

  test.each([
    { current: 86, height: 70, expected: 72, why: 'a real difference is taken' },
    { current: 86, height: 84.3, expected: 86, why: 'sub-pixel jitter is ignored' },
    { current: 86, height: 12, expected: 86, why: 'an implausible height (a collapsed row) is ignored' },
    { current: 0, height: 60, expected: 62, why: 'the first measurement replaces nothing' },
  ])('$why', ({ current, height, expected }) => {
    expect(measuredPitch(current, height)).toBe(expected)
  })
})

describe('window', () => {
  test.each([
    { case: 'top of a long list', scrollTop: 0, count: 100_000, first: 0, last: 18 },
    { case: 'middle: 8 rows above and below the visible ones', scrollTop: 100 * 86, count: 100_000, first: 92, last: 118 },
    { case: 'short list', scrollTop: 0, count: 5, first: 0, last: 5 },
    { case: 'scrolled past the end after the list shrank', scrollTop: 50_000, count: 10, first: 10, last: 10 },
    { case: 'rubber-band overscroll above the top', scrollTop: -40, count: 100, first: 0, last: 18 },
    { case: 'empty', scrollTop: 0, count: 0, first: 0, last: 0 },
  ])('$case', ({ scrollTop, count, first, last }) => {
    const window = rowWindow(scrollTop, 800, 86, count)
    expect(window).toEqual({ first, last, before: first * 86, after: (count - last) * 86 })
  })

  test('rendered rows never exceed the visible rows plus 16 anywhere in a long list', () => {
    const pitch = 86
    const viewport = 800
    const visible = Math.ceil(viewport / pitch) + 1
    for (let scrollTop = 0; scrollTop < 100_000 * pitch; scrollTop += 7_919) {
      const { first, last, before, after } = rowWindow(scrollTop, viewport, pitch, 100_000)
      expect(last - first).toBeLessThanOrEqual(visible + 16)
      // The spacers and rows always add up to the whole list's height.
      expect(before + (last - first) * pitch + after).toBe(100_000 * pitch)
    }
  })
})

describe('revealing a row', () => {
  test.each([
    { case: 'visible row stays', scrollTop: 0, index: 3, expected: null },
    { case: 'row above scrolls to its top', scrollTop: 1000, index: 2, expected: 200 },
    { case: 'row below scrolls so its bottom is at the view bottom', scrollTop: 0, index: 10, expected: 1100 - 500 },
    { case: 'row ending exactly at the bottom edge stays', scrollTop: 0, index: 4, expected: null },
    { case: 'partly hidden row at the bottom moves the least', scrollTop: 0, index: 5, expected: 100 },
  ])('$case', ({ scrollTop, index, expected }) => {
    expect(revealOffset(scrollTop, 500, index, 100)).toBe(expected)
  })
})

describe('keyboard movement', () => {
  test.each([
    { key: 'ArrowDown', from: 3, expected: 4 },
    { key: 'ArrowDown', from: 9, expected: 9 },
    { key: 'ArrowDown', from: -1, expected: 0 },
    { key: 'ArrowUp', from: 0, expected: 0 },
    { key: 'ArrowUp', from: -1, expected: 0 },
    { key: 'Home', from: 7, expected: 0 },
    { key: 'End', from: 2, expected: 9 },
    { key: 'PageDown', from: 2, expected: 6 },
    { key: 'PageDown', from: 8, expected: 9 },
    { key: 'PageUp', from: 5, expected: 1 },
    { key: 'PageUp', from: 2, expected: 0 },
    { key: 'ArrowDown', from: 40, expected: 9 },
    { key: 'a', from: 2, expected: null },
  ])('$key from $from', ({ key, from, expected }) => {
    expect(rowForKey(key, from, 10, 4)).toBe(expected)
  })

  test('no rows, no movement; a page is at least one row', () => {
    expect(rowForKey('ArrowDown', 0, 0, 4)).toBeNull()
    expect(rowsPerPage(50, 86)).toBe(1)
    expect(rowsPerPage(800, 86)).toBe(9)
  })
})

describe('paging zone', () => {
  test.each([
    { sentinelTop: 2000, scrollTop: 0, expected: false },
    { sentinelTop: 1200, scrollTop: 0, expected: true },
    { sentinelTop: 1201, scrollTop: 0, expected: false },
    // A first page shorter than the view: the sentinel is inside it at once.
    { sentinelTop: 300, scrollTop: 0, expected: true },
  ])('sentinel at $sentinelTop, scrolled $scrollTop: $expected', ({ sentinelTop, scrollTop, expected }) => {
    expect(sentinelInZone(sentinelTop, scrollTop, 800)).toBe(expected)
  })
})
