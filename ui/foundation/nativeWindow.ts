// Desktop-shell window behaviour for a page without a native title bar: drag regions move the
// window (a double press maximises it), and the root mirrors the window's full-screen state.
import { invoke } from './platform/bridge'
import { isDesktop, isNativeMac } from './platform/device'

const FULLSCREEN_RECHECK_MS = 400
/** Elements inside a drag region that keep their own pointer behaviour. */
const INTERACTIVE =
  '.no-drag, button, a, input, textarea, select, [contenteditable]:not([contenteditable="false"]), [role="button"], [role="separator"], [role="menuitem"]'

function startsWindowGesture(event: MouseEvent): boolean {
  if (event.button !== 0 || event.defaultPrevented) return false
  const target = event.target instanceof Element ? event.target : null
  if (!target || !target.closest('.drag-region')) return false
  return !target.closest(INTERACTIVE) && !(target as HTMLElement).isContentEditable
}

/** Starts the adaptations on `doc` (desktop shell only); returns a function that removes them. */
export function initNativeWindow(doc: Document = document): () => void {
  const win = doc.defaultView
  if (!win || !isDesktop) return () => {}
  const root = doc.documentElement
  if (isNativeMac) root.classList.add('native-window-chrome')

  const onMouseDown = (event: MouseEvent): void => {
    if (!startsWindowGesture(event)) return
    event.preventDefault()
    const command = event.detail === 2 ? 'plugin:window|toggle_maximize' : 'plugin:window|start_dragging'
    invoke(command).catch((error: unknown) => console.error('Window gesture failed', error))
  }

  // Each check is numbered; an answer that arrives after a newer check started is stale.
  let latestCheck = 0
  let recheckTimer: ReturnType<typeof setTimeout> | undefined
  function checkFullscreen(): void {
    const check = ++latestCheck
    invoke('plugin:window|is_fullscreen').then(
      (fullscreen) => {
        if (check === latestCheck) root.classList.toggle('native-fullscreen', fullscreen === true)
      },
      () => undefined,
    )
  }
  // Window managers finish full-screen transitions after the resize event, so look again later.
  const onWindowChange = (): void => {
    checkFullscreen()
    clearTimeout(recheckTimer)
    recheckTimer = setTimeout(checkFullscreen, FULLSCREEN_RECHECK_MS)
  }

  doc.addEventListener('mousedown', onMouseDown)
  win.addEventListener('resize', onWindowChange)
  win.addEventListener('focus', onWindowChange)
  win.addEventListener('blur', onWindowChange)
  checkFullscreen()

  return () => {
    clearTimeout(recheckTimer)
    latestCheck++
    doc.removeEventListener('mousedown', onMouseDown)
    win.removeEventListener('resize', onWindowChange)
    win.removeEventListener('focus', onWindowChange)
    win.removeEventListener('blur', onWindowChange)
  }
}
