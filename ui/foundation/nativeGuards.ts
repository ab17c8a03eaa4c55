// Inside a shell the page should feel like an application window, not a web page: no reload or
// zoom keys, no pinch zoom on the desktop, and no browser context menu where it offers nothing.

const MOBILE_VIEWPORT =
  'width=device-width, initial-scale=1, minimum-scale=1, maximum-scale=1, user-scalable=no, viewport-fit=cover'

const NON_TEXT_INPUT_TYPES = new Set(['button', 'submit', 'reset', 'checkbox', 'radio', 'file', 'range', 'color'])
const ZOOM_KEYS = new Set(['+', '=', '-', '0'])
const KEYPAD_ZOOM_CODES = new Set(['NumpadAdd', 'NumpadSubtract', 'Numpad0'])

function elementOf(target: EventTarget | null): Element | null {
  if (!target || typeof (target as Node).nodeType !== 'number') return null
  const node = target as Node
  return node.nodeType === 1 ? (node as Element) : node.parentElement
}

function isEditable(element: Element): boolean {
  const field = element.closest('input, textarea')
  if (field) {
    const control = field as HTMLInputElement | HTMLTextAreaElement
    if (control.disabled) return false
    return field.tagName === 'TEXTAREA' || !NON_TEXT_INPUT_TYPES.has((control as HTMLInputElement).type)
  }
  return (element as HTMLElement).isContentEditable === true
}

function pointerInsideSelection(doc: Document, event: MouseEvent): boolean {
  const selection = doc.getSelection()
  if (!selection || selection.isCollapsed || selection.rangeCount === 0) return false
  // A menu opened from the keyboard arrives at 0,0 and belongs to the selection.
  if (event.clientX === 0 && event.clientY === 0) return true
  for (let i = 0; i < selection.rangeCount; i++) {
    for (const rect of Array.from(selection.getRangeAt(i).getClientRects())) {
      if (
        event.clientX >= rect.left &&
        event.clientX <= rect.right &&
        event.clientY >= rect.top &&
        event.clientY <= rect.bottom
      ) {
        return true
      }
    }
  }
  return false
}

/** Whether the web view's own context menu is useful here (editing, a selection, a link). */
export function contextMenuAllowed(doc: Document, event: MouseEvent): boolean {
  if (event.defaultPrevented) return true
  const element = elementOf(event.target)
  if (element && (isEditable(element) || element.closest('a[href]'))) return true
  return pointerInsideSelection(doc, event)
}

/** Keys that would reload the page, or (on the desktop) change its zoom. */
export function isSwallowedKey(event: KeyboardEvent, desktop: boolean): boolean {
  if (event.key === 'F5') return true
  const command = (event.metaKey || event.ctrlKey) && !event.altKey
  if (!command) return false
  if (event.key === 'r' || event.key === 'R') return true
  return desktop && (ZOOM_KEYS.has(event.key) || KEYPAD_ZOOM_CODES.has(event.code))
}

function ensureMobileViewport(doc: Document): void {
  let meta = doc.querySelector<HTMLMetaElement>('meta[name="viewport"]')
  if (!meta) {
    meta = doc.createElement('meta')
    meta.name = 'viewport'
    doc.head.appendChild(meta)
  }
  meta.content = MOBILE_VIEWPORT
}

/** Applies the guards to `doc` when its root says it runs in a shell; returns their removal. */
export function installNativeGuards(doc: Document): () => void {
  const root = doc.documentElement
  const win = doc.defaultView
  if (!root.classList.contains('native') || !win) return () => {}
  const desktop = !root.classList.contains('mobile')
  if (!desktop) ensureMobileViewport(doc)

  const onContextMenu = (event: MouseEvent): void => {
    if (!contextMenuAllowed(doc, event)) event.preventDefault()
  }
  const onKeyDown = (event: KeyboardEvent): void => {
    if (!isSwallowedKey(event, desktop)) return
    event.preventDefault()
    event.stopImmediatePropagation()
  }
  const onWheel = (event: WheelEvent): void => {
    if (event.ctrlKey && !event.altKey) event.preventDefault()
  }
  const onGesture = (event: Event): void => event.preventDefault()

  // Bubbling, so handlers of the page that open their own menu have had their say first.
  doc.addEventListener('contextmenu', onContextMenu)
  // Capturing on the window, so the keys are seen before any handler of the page.
  win.addEventListener('keydown', onKeyDown, true)
  if (desktop) {
    win.addEventListener('wheel', onWheel, { passive: false, capture: true })
    doc.addEventListener('gesturestart', onGesture, { passive: false })
    doc.addEventListener('gesturechange', onGesture, { passive: false })
  }

  return () => {
    doc.removeEventListener('contextmenu', onContextMenu)
    win.removeEventListener('keydown', onKeyDown, true)
    win.removeEventListener('wheel', onWheel, { capture: true })
    doc.removeEventListener('gesturestart', onGesture)
    doc.removeEventListener('gesturechange', onGesture)
  }
}
