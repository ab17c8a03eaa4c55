// Keeps `--viewport-height`, `--viewport-top` and `--safe-bottom` on the root element in step with
// the visual viewport, so layouts fit above an on-screen keyboard and inside display cut-outs.
import { onScopeDispose } from 'vue'

const PINCH_TOLERANCE = 0.01
/** A window taller than its visual viewport by more than this has an on-screen keyboard up. */
const KEYBOARD_THRESHOLD_PX = 150
const VARIABLES = ['--viewport-height', '--viewport-top', '--safe-bottom'] as const

/** An invisible element whose padding is the bottom safe-area inset, readable from script. */
function safeAreaProbe(doc: Document): HTMLElement {
  const probe = doc.createElement('div')
  probe.setAttribute('aria-hidden', 'true')
  probe.style.cssText =
    'position:fixed;visibility:hidden;pointer-events:none;height:0;padding-bottom:env(safe-area-inset-bottom, 0px)'
  doc.body.appendChild(probe)
  return probe
}

/** Starts keeping the variables current; returns a function that stops and removes them. */
export function startViewportVars(win: Window = window): () => void {
  const doc = win.document
  const root = doc.documentElement
  const viewport = win.visualViewport ?? null
  let frame = 0
  const probe = safeAreaProbe(doc)

  function update(): void {
    frame = 0
    if (viewport && Math.abs(viewport.scale - 1) > PINCH_TOLERANCE) return
    const height = viewport ? viewport.height : win.innerHeight
    root.style.setProperty('--viewport-height', `${height}px`)
    root.style.setProperty('--viewport-top', `${viewport ? viewport.offsetTop : 0}px`)
    const keyboardUp = viewport !== null && win.innerHeight - viewport.height > KEYBOARD_THRESHOLD_PX
    const inset = win.getComputedStyle(probe).paddingBottom || '0px'
    root.style.setProperty('--safe-bottom', keyboardUp ? '0px' : inset)
    // Mobile engines scroll the whole document to reveal a focused field; the layout does that itself.
    if (win.scrollY !== 0 || win.scrollX !== 0) win.scrollTo(0, 0)
  }

  function schedule(): void {
    if (frame === 0) frame = win.requestAnimationFrame(update)
  }

  update()
  viewport?.addEventListener('resize', schedule)
  viewport?.addEventListener('scroll', schedule)
  win.addEventListener('resize', schedule)

  return () => {
    if (frame !== 0) win.cancelAnimationFrame(frame)
    frame = 0
    viewport?.removeEventListener('resize', schedule)
    viewport?.removeEventListener('scroll', schedule)
    win.removeEventListener('resize', schedule)
    probe.remove()
    for (const name of VARIABLES) root.style.removeProperty(name)
  }
}

/** The viewport variables from now until the calling component goes away. */
export function useViewportVars(): void {
  onScopeDispose(startViewportVars())
}
