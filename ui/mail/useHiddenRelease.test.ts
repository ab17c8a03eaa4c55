// @vitest-environment happy-dom
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { createApp, defineComponent, h } from 'vue'
import { useMailStore } from './store/mail'
import { RESTING_AFTER_MS, resting, useHiddenRelease } from './useHiddenRelease'

let visibility: DocumentVisibilityState = 'visible'
Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility })

function setVisibility(state: DocumentVisibilityState): void {
  visibility = state
  document.dispatchEvent(new Event('visibilitychange'))
}

let unmount: () => void = () => {}
let released: ReturnType<typeof vi.fn<() => void>>

beforeEach(() => {
  vi.useFakeTimers()
  const pinia = createPinia()
  setActivePinia(pinia)
  released = vi.fn<() => void>()
  useMailStore().releaseMemory = released
  const app = createApp(defineComponent({ setup: () => (useHiddenRelease(), () => h('div')) }))
  app.use(pinia)
  app.mount(document.createElement('div'))
  unmount = () => app.unmount()
})

afterEach(() => {
  unmount()
  visibility = 'visible'
  vi.useRealTimers()
})

describe('hidden release', () => {
  test('hiding lets the caches go at once and rests the reader only after a while', () => {
    setVisibility('hidden')
    expect(released).toHaveBeenCalledTimes(1)
    vi.advanceTimersByTime(RESTING_AFTER_MS - 1)
    expect(resting.value).toBe(false)
    vi.advanceTimersByTime(1)
    expect(resting.value).toBe(true)

    setVisibility('visible')
    expect(resting.value).toBe(false)
    expect(released).toHaveBeenCalledTimes(1)
  })

  test('a window shown again before the delay never rests', () => {
    setVisibility('hidden')
    vi.advanceTimersByTime(RESTING_AFTER_MS / 2)
    setVisibility('visible')
    vi.advanceTimersByTime(RESTING_AFTER_MS * 2)
    expect(resting.value).toBe(false)
  })

  test('hidden twice over restarts the wait rather than resting early', () => {
    setVisibility('hidden')
    vi.advanceTimersByTime(RESTING_AFTER_MS - 10)
    setVisibility('visible')
    setVisibility('hidden')
    vi.advanceTimersByTime(RESTING_AFTER_MS - 10)
    expect(resting.value).toBe(false)
    vi.advanceTimersByTime(10)
    expect(resting.value).toBe(true)
  })

  test('leaving the workspace ends the rest and stops listening', () => {
    setVisibility('hidden')
    vi.advanceTimersByTime(RESTING_AFTER_MS)
    expect(resting.value).toBe(true)
    unmount()
    unmount = () => {}
    expect(resting.value).toBe(false)
    setVisibility('visible')
    setVisibility('hidden')
    vi.advanceTimersByTime(RESTING_AFTER_MS)
    expect(resting.value).toBe(false)
    expect(released).toHaveBeenCalledTimes(1)
  })
})
