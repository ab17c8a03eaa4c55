// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'

// The shell injects its bridge before any script runs; the platform flags are read at load.
const shell = vi.hoisted(() => {
  const calls: string[] = []
  const fullscreenAnswers: Array<(value: boolean) => void> = []
  let failNext = false
  const bridge = {
    invoke(command: string): Promise<unknown> {
      calls.push(command)
      if (command === 'plugin:window|is_fullscreen') {
        return new Promise<boolean>((resolve) => fullscreenAnswers.push(resolve))
      }
      if (failNext) {
        failNext = false
        return Promise.reject(new Error('no window'))
      }
      return Promise.resolve(null)
    },
    listen: () => Promise.resolve(() => {}),
  }
  ;(globalThis as unknown as { window: Window }).window.__PELIMO_BRIDGE__ = bridge
  return {
    calls,
    fullscreenAnswers,
    failOnce: () => {
      failNext = true
    },
  }
})

const { initNativeWindow } = await import('./nativeWindow')

function press(target: Element, detail: number, init: MouseEventInit = {}): MouseEvent {
  const event = new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0, detail, ...init })
  target.dispatchEvent(event)
  return event
}

const gestures = () => shell.calls.filter((c) => c !== 'plugin:window|is_fullscreen')

describe('window adaptations in the desktop shell', () => {
  let stop: () => void = () => {}

  beforeEach(() => {
    shell.calls.length = 0
    shell.fullscreenAnswers.length = 0
    document.documentElement.className = 'native'
    document.body.innerHTML = `
      <header id="bar" class="drag-region">
        <span id="title">Inbox</span>
        <button id="button"><span id="icon">x</span></button>
        <div id="sep" role="separator"></div>
        <div class="no-drag"><span id="nodrag">search</span></div>
        <input id="field" />
      </header>
      <main id="content">text</main>`
  })

  afterEach(() => {
    stop()
    vi.useRealTimers()
  })

  test('a press on a drag region moves the window and a double press maximises it', () => {
    stop = initNativeWindow(document)
    const title = document.getElementById('title')!
    expect(press(title, 1).defaultPrevented).toBe(true)
    press(title, 2)
    expect(gestures()).toEqual(['plugin:window|start_dragging', 'plugin:window|toggle_maximize'])
  })

  test.each(['button', 'icon', 'sep', 'nodrag', 'field', 'content'])('a press on #%s is left to the page', (id) => {
    stop = initNativeWindow(document)
    const event = press(document.getElementById(id)!, 2)
    expect(event.defaultPrevented).toBe(false)
    expect(gestures()).toEqual([])
  })

  test('other buttons and presses the page already handled are left alone', () => {
    stop = initNativeWindow(document)
    const title = document.getElementById('title')!
    press(title, 1, { button: 2 })
    title.addEventListener('mousedown', (event) => event.preventDefault(), { once: true })
    press(title, 2)
    expect(gestures()).toEqual([])
  })

  test('a failed gesture is logged and the next one still works', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {})
    stop = initNativeWindow(document)
    shell.failOnce()
    press(document.getElementById('title')!, 2)
    await vi.waitFor(() => expect(logged).toHaveBeenCalledWith('Window gesture failed', expect.any(Error)))
    press(document.getElementById('title')!, 2)
    expect(gestures()).toEqual(['plugin:window|toggle_maximize', 'plugin:window|toggle_maximize'])
    logged.mockRestore()
  })

  test('the full-screen class follows the newest answer and is checked again 400 ms after a change', async () => {
    vi.useFakeTimers()
    stop = initNativeWindow(document)
    const root = document.documentElement
    expect(shell.fullscreenAnswers).toHaveLength(1)

    window.dispatchEvent(new Event('resize'))
    expect(shell.fullscreenAnswers).toHaveLength(2)
    // The newer check answers first; the older, late answer must not overwrite it.
    shell.fullscreenAnswers[1]!(true)
    await vi.advanceTimersByTimeAsync(0)
    shell.fullscreenAnswers[0]!(false)
    await vi.advanceTimersByTimeAsync(0)
    expect(root.classList.contains('native-fullscreen')).toBe(true)

    window.dispatchEvent(new Event('focus'))
    await vi.advanceTimersByTimeAsync(300)
    window.dispatchEvent(new Event('blur'))
    await vi.advanceTimersByTimeAsync(399)
    expect(shell.fullscreenAnswers).toHaveLength(4)
    await vi.advanceTimersByTimeAsync(1)
    expect(shell.fullscreenAnswers).toHaveLength(5)
    shell.fullscreenAnswers[4]!(false)
    await vi.advanceTimersByTimeAsync(0)
    expect(root.classList.contains('native-fullscreen')).toBe(false)
  })

  test('removal stops the gestures and the checks', async () => {
    vi.useFakeTimers()
    stop = initNativeWindow(document)
    stop()
    press(document.getElementById('title')!, 2)
    window.dispatchEvent(new Event('resize'))
    await vi.advanceTimersByTimeAsync(1000)
    expect(shell.calls).toEqual(['plugin:window|is_fullscreen'])
  })
})
