// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test } from 'vitest'
import { installNativeGuards, isSwallowedKey } from './nativeGuards'

function key(init: KeyboardEventInit): KeyboardEvent {
  return new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init })
}

describe('keys', () => {
  test.each([
    { init: { key: 'F5' }, desktop: false, swallowed: true },
    { init: { key: 'r', ctrlKey: true }, desktop: false, swallowed: true },
    { init: { key: 'R', metaKey: true, shiftKey: true }, desktop: true, swallowed: true },
    { init: { key: 'r', ctrlKey: true, altKey: true }, desktop: true, swallowed: false },
    { init: { key: 'r' }, desktop: true, swallowed: false },
    { init: { key: '+', ctrlKey: true }, desktop: true, swallowed: true },
    { init: { key: '=', metaKey: true }, desktop: true, swallowed: true },
    { init: { key: '-', ctrlKey: true }, desktop: true, swallowed: true },
    { init: { key: '0', ctrlKey: true }, desktop: true, swallowed: true },
    { init: { key: '+', code: 'NumpadAdd', ctrlKey: true }, desktop: true, swallowed: true },
    { init: { key: '0', code: 'Numpad0', ctrlKey: true }, desktop: true, swallowed: true },
    { init: { key: '0', code: 'Numpad0' }, desktop: true, swallowed: false },
    { init: { key: '-', ctrlKey: true }, desktop: false, swallowed: false },
    { init: { key: '0', ctrlKey: true, altKey: true }, desktop: true, swallowed: false },
    { init: { key: 'c', ctrlKey: true }, desktop: true, swallowed: false },
  ])('$init on desktop=$desktop: swallowed $swallowed', ({ init, desktop, swallowed }) => {
    expect(isSwallowedKey(key(init), desktop)).toBe(swallowed)
  })
})

describe('installed on a document', () => {
  let remove: () => void = () => {}

  beforeEach(() => {
    document.documentElement.className = 'native'
    document.body.innerHTML = `
      <div id="plain">Plain text</div>
      <input id="text" type="text" value="abc" />
      <input id="check" type="checkbox" />
      <input id="off" type="text" disabled />
      <textarea id="area"></textarea>
      <div id="editor" contenteditable="true"><p id="para">typing here</p></div>
      <a id="link" href="https://example.com"><span id="inlink">a link</span></a>
      <a id="anchor">no address</a>`
  })

  afterEach(() => {
    remove()
    document.documentElement.className = ''
  })

  function contextMenuOn(id: string, init: MouseEventInit = { clientX: 5, clientY: 5 }): boolean {
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, ...init })
    document.getElementById(id)!.dispatchEvent(event)
    return event.defaultPrevented
  }

  test.each([
    { id: 'plain', suppressed: true },
    { id: 'text', suppressed: false },
    { id: 'check', suppressed: true },
    { id: 'off', suppressed: true },
    { id: 'area', suppressed: false },
    { id: 'para', suppressed: false },
    { id: 'inlink', suppressed: false },
    { id: 'anchor', suppressed: true },
  ])('the context menu on #$id is suppressed: $suppressed', ({ id, suppressed }) => {
    remove = installNativeGuards(document)
    expect(contextMenuOn(id)).toBe(suppressed)
  })

  test('a keyboard menu over selected text keeps the web view menu', () => {
    remove = installNativeGuards(document)
    const range = document.createRange()
    range.selectNodeContents(document.getElementById('plain')!)
    document.getSelection()!.removeAllRanges()
    document.getSelection()!.addRange(range)
    expect(contextMenuOn('plain', { clientX: 0, clientY: 0 })).toBe(false)
    document.getSelection()!.removeAllRanges()
    expect(contextMenuOn('plain', { clientX: 0, clientY: 0 })).toBe(true)
  })

  test('reload keys never reach the page; other shortcuts do', () => {
    remove = installNativeGuards(document)
    const seen: string[] = []
    document.addEventListener('keydown', (event) => seen.push(event.key))
    const reload = key({ key: 'r', ctrlKey: true })
    const copy = key({ key: 'c', ctrlKey: true })
    document.getElementById('text')!.dispatchEvent(reload)
    document.getElementById('text')!.dispatchEvent(copy)
    expect(reload.defaultPrevented).toBe(true)
    expect(copy.defaultPrevented).toBe(false)
    expect(seen).toEqual(['c'])
  })

  test('control with the wheel is swallowed on the desktop; plain scrolling is not', () => {
    remove = installNativeGuards(document)
    const zoom = new WheelEvent('wheel', { bubbles: true, cancelable: true, deltaY: -10 })
    // The test DOM ignores modifier flags in the wheel event's initialiser.
    Object.defineProperty(zoom, 'ctrlKey', { value: true })
    const scroll = new WheelEvent('wheel', { bubbles: true, cancelable: true, deltaY: -10 })
    document.body.dispatchEvent(zoom)
    document.body.dispatchEvent(scroll)
    expect([zoom.defaultPrevented, scroll.defaultPrevented]).toEqual([true, false])
  })

  test('a mobile shell keeps zoom keys alone but fixes the viewport', () => {
    document.documentElement.className = 'native mobile'
    remove = installNativeGuards(document)
    const zoom = key({ key: '+', ctrlKey: true })
    document.body.dispatchEvent(zoom)
    expect(zoom.defaultPrevented).toBe(false)
    expect(document.querySelector<HTMLMetaElement>('meta[name="viewport"]')?.content).toContain('user-scalable=no')
  })

  test('outside a shell nothing is installed, and removal undoes everything', () => {
    document.documentElement.className = ''
    remove = installNativeGuards(document)
    expect(contextMenuOn('plain')).toBe(false)

    document.documentElement.className = 'native'
    remove = installNativeGuards(document)
    expect(contextMenuOn('plain')).toBe(true)
    remove()
    expect(contextMenuOn('plain')).toBe(false)
    const reload = key({ key: 'F5' })
    document.body.dispatchEvent(reload)
    expect(reload.defaultPrevented).toBe(false)
  })
})
