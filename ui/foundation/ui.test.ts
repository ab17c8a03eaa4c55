import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { useUiStore } from './ui'

beforeEach(() => {
  setActivePinia(createPinia())
  vi.useFakeTimers()
})

afterEach(() => {
  vi.useRealTimers()
})

describe('toasts', () => {
  test('each toast leaves on its own clock, 3500 ms after it appeared', () => {
    const ui = useUiStore()
    ui.toast('one')
    vi.advanceTimersByTime(400)
    ui.toast('two', 'success')
    vi.advanceTimersByTime(400)
    ui.toast('three', 'error')
    expect(ui.toasts.map((t) => [t.text, t.kind])).toEqual([
      ['one', 'info'],
      ['two', 'success'],
      ['three', 'error'],
    ])

    vi.advanceTimersByTime(3500 - 800 - 1)
    expect(ui.toasts).toHaveLength(3)
    vi.advanceTimersByTime(1)
    expect(ui.toasts.map((t) => t.text)).toEqual(['two', 'three'])
    vi.advanceTimersByTime(400)
    expect(ui.toasts.map((t) => t.text)).toEqual(['three'])
    vi.advanceTimersByTime(400)
    expect(ui.toasts).toEqual([])
  })

  test('ids count up from 1 and a custom duration is honoured', () => {
    const ui = useUiStore()
    ui.toast('long', 'error', 8000)
    ui.toast('short')
    expect(ui.toasts.map((t) => t.id)).toEqual([1, 2])
    vi.advanceTimersByTime(3500)
    expect(ui.toasts.map((t) => t.text)).toEqual(['long'])
    vi.advanceTimersByTime(4500)
    expect(ui.toasts).toEqual([])
  })

  test('two toasts with the same text are removed independently', () => {
    const ui = useUiStore()
    ui.toast('Saved')
    vi.advanceTimersByTime(1000)
    ui.toast('Saved')
    vi.advanceTimersByTime(2500)
    expect(ui.toasts.map((t) => t.id)).toEqual([2])
  })
})

describe('dialogs', () => {
  test('compose closes the sidebar overlay and opens a new draft overlaid with the parameters', () => {
    const ui = useUiStore()
    ui.sidebarOpen = true
    ui.compose({ subject: 'Hi', to: [{ name: '', email: 'a@example.com' }] })
    expect(ui.sidebarOpen).toBe(false)
    expect(ui.composeOpen).toBe(true)
    expect(ui.composeDraft).toEqual({ mode: 'new', subject: 'Hi', to: [{ name: '', email: 'a@example.com' }] })
    ui.composeOpen = false
    ui.compose()
    expect(ui.composeDraft).toEqual({ mode: 'new' })
    ui.composeOpen = false
    ui.compose({ mode: 'reply' })
    expect(ui.composeDraft.mode).toBe('reply')
  })

  test('a compose request while the composer is open is refused with a toast and changes nothing', () => {
    const ui = useUiStore()
    const reply = { mode: 'reply' as const, replyTo: { id: 'm-1' }, accountId: 'a-1' }
    expect(ui.compose(reply)).toBe(true)
    expect(ui.compose()).toBe(false)
    expect(ui.composeDraft).toEqual(reply)
    expect(ui.toasts.map((toast) => [toast.text, toast.kind])).toEqual([
      ['A draft is already open. Save or close it, then open the link again.', 'error'],
    ])
  })

  test('openSettings closes the sidebar overlay and opens the tab, "general" by default', () => {
    const ui = useUiStore()
    ui.sidebarOpen = true
    ui.openSettings('devices')
    expect([ui.sidebarOpen, ui.settingsOpen, ui.settingsTab]).toEqual([false, true, 'devices'])
    ui.openSettings()
    expect(ui.settingsTab).toBe('general')
  })
})

describe('ask', () => {
  test('shows the prompt with its defaults and resolves with the answer', async () => {
    const ui = useUiStore()
    const answer = ui.ask({ title: 'New folder', label: 'Name' })
    expect(ui.prompt).toMatchObject({ title: 'New folder', label: 'Name', value: '', confirm: 'OK', danger: false, secret: false })
    ui.prompt?.resolve('Receipts')
    await expect(answer).resolves.toBe('Receipts')
    expect(ui.prompt).toBeNull()
  })

  test('a second prompt answers the first one as cancelled', async () => {
    const ui = useUiStore()
    const first = ui.ask({ title: 'One', label: 'A', value: 'x', confirm: 'Rename', danger: true, secret: true })
    expect(ui.prompt).toMatchObject({ value: 'x', confirm: 'Rename', danger: true, secret: true })
    const second = ui.ask({ title: 'Two', value: 'yes' })
    await expect(first).resolves.toBeNull()
    expect(ui.prompt?.title).toBe('Two')
    expect(ui.prompt).not.toHaveProperty('label')
    ui.prompt?.resolve('yes')
    await expect(second).resolves.toBe('yes')
  })
})
