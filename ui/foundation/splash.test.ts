// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { hideStartupSplash } from './splash'

function splash(): HTMLElement | null {
  return document.getElementById('startup-splash')
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'requestAnimationFrame'] })
  document.documentElement.className = ''
  document.documentElement.setAttribute('data-startup-theme', 'system')
  document.body.innerHTML = '<div id="startup-splash" role="status"></div><div id="app"></div>'
})

afterEach(() => {
  vi.useRealTimers()
})

describe('hiding the start-up splash', () => {
  test.each([
    { dark: true, theme: 'dark' },
    { dark: false, theme: 'light' },
  ])('takes the effective theme (dark class $dark), fades after two frames and goes when the fade ends', ({ dark, theme }) => {
    document.documentElement.classList.toggle('dark', dark)
    hideStartupSplash()
    expect(document.documentElement.dataset.startupTheme).toBe(theme)
    expect(splash()?.classList.contains('startup-complete')).toBe(false)
    vi.advanceTimersToNextFrame()
    expect(splash()?.classList.contains('startup-complete')).toBe(false)
    vi.advanceTimersToNextFrame()
    expect(splash()?.classList.contains('startup-complete')).toBe(true)
    splash()!.dispatchEvent(new Event('transitionend'))
    expect(splash()).toBeNull()
  })

  test('is removed after 250 ms when no fade ends (reduced motion)', () => {
    hideStartupSplash()
    vi.advanceTimersToNextFrame()
    vi.advanceTimersToNextFrame()
    vi.advanceTimersByTime(249)
    expect(splash()).not.toBeNull()
    vi.advanceTimersByTime(1)
    expect(splash()).toBeNull()
    expect(document.getElementById('app')).not.toBeNull()
  })

  test('does nothing when there is no splash', () => {
    splash()!.remove()
    expect(() => hideStartupSplash()).not.toThrow()
    expect(document.documentElement.dataset.startupTheme).toBe('system')
  })
})
