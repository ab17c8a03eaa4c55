// Attaching the reader to the document inside the body frame: measuring it and intercepting its
// link clicks. The frame's document is replaced asynchronously whenever `srcdoc` changes, so every
// attachment waits for the document that carries the current revision and never for a stale one.
import { onBeforeUnmount, ref, watch, type Ref } from 'vue'
import { installNativeGuards } from '@/foundation/nativeGuards'

export const POLL_MS = 16
export const INITIAL_HEIGHT = 80
/** Added under the content; changes within it are ignored, so content sized by the frame settles. */
export const HEIGHT_SLACK = 4

export interface Measurement {
  /** Content height measured. */
  content: number
  /** Frame height at that moment. */
  frame: number
}

/**
 * The frame height for a measured content height, or null to keep the current one. Content sized by
 * the frame itself (height: 100%, 100vh: common in newsletters) grows by exactly as much as the frame
 * did; following it would grow the frame for ever, so such a change is ignored, and so is any change
 * within the slack. Measuring the same state again (the observer and a load event may both report
 * it) decides nothing new: judged afresh, content that follows the frame would look too tall.
 */
export function nextFrameHeight(
  last: Measurement | null,
  content: number,
  frame: number,
): { height: number | null; measurement: Measurement } {
  if (last !== null && frame === last.frame && Math.abs(content - last.content) <= 1) return { height: null, measurement: last }
  const measurement = { content, frame }
  const followsFrame = last !== null && frame !== last.frame && Math.abs(content - last.content - (frame - last.frame)) <= 1
  const wanted = content + HEIGHT_SLACK
  if (followsFrame || content <= 0 || Math.abs(wanted - frame) <= HEIGHT_SLACK) return { height: null, measurement }
  return { height: wanted, measurement }
}

export interface BodyFrameHooks {
  /** A click (or middle click) on a link; the default action has already been cancelled. */
  onLink: (href: string | null) => void
  /** Called with each new document once attached, before the user can act on it. */
  onAttach?: (doc: Document) => void
}

function linkOf(target: EventTarget | null): Element | null {
  const node = target as Node | null
  if (!node || typeof node.nodeType !== 'number') return null
  const element = node.nodeType === 1 ? (node as Element) : node.parentElement
  return element?.closest('a, area') ?? null
}

/**
 * Attaches to each new document of `frame` (identified by `revision`) and exposes the measured
 * height. Detaches from the previous document first, and for good when the component goes away.
 * A null revision means the frame holds no body for now: nothing is attached and the height stays,
 * so the body comes back where it was.
 */
export function useBodyFrame(frame: Ref<HTMLIFrameElement | null>, revision: Readonly<Ref<number | null>>, hooks: BodyFrameHooks) {
  const height = ref(INITIAL_HEIGHT)
  let detach: (() => void) | null = null
  let poll: ReturnType<typeof setTimeout> | null = null

  function stop(): void {
    if (poll !== null) clearTimeout(poll)
    poll = null
    detach?.()
    detach = null
  }

  let last: Measurement | null = null

  function measure(doc: Document): void {
    const card = doc.querySelector('.card') ?? doc.body
    if (!card) return
    const content = Math.ceil(card.getBoundingClientRect().bottom + (doc.defaultView?.scrollY ?? 0))
    // The height the frame has now, not the one last asked for: a measurement can fall between
    // asking for a height and the frame taking it, and comparing against the wanted height there
    // would read the content's following of the frame as new content, frame after frame.
    const frameNow = doc.defaultView?.innerHeight ?? height.value
    const step = nextFrameHeight(last, content, frameNow)
    last = step.measurement
    if (step.height !== null) height.value = step.height
  }

  function attach(doc: Document): () => void {
    const view = doc.defaultView
    const removeGuards = installNativeGuards(doc)
    const remeasure = () => measure(doc)
    last = null
    const onClick = (event: MouseEvent) => {
      const link = linkOf(event.target)
      if (!link) return
      event.preventDefault()
      event.stopPropagation()
      // Only the primary and middle buttons open links; the context menu stays the web view's.
      if (event.type === 'click' || event.button === 1) hooks.onLink(link.getAttribute('href'))
    }
    const Observer = view?.ResizeObserver ?? ResizeObserver
    const observer = new Observer(remeasure)
    const card = doc.querySelector('.card')
    if (card) observer.observe(card)
    observer.observe(doc.body)
    doc.addEventListener('load', remeasure, true)
    doc.addEventListener('error', remeasure, true)
    doc.addEventListener('click', onClick, true)
    doc.addEventListener('auxclick', onClick, true)
    hooks.onAttach?.(doc)
    remeasure()
    return () => {
      removeGuards()
      observer.disconnect()
      doc.removeEventListener('load', remeasure, true)
      doc.removeEventListener('error', remeasure, true)
      doc.removeEventListener('click', onClick, true)
      doc.removeEventListener('auxclick', onClick, true)
    }
  }

  let waiting: { element: HTMLIFrameElement; wanted: number; onLoad: () => void } | null = null

  function tryAttach(element: HTMLIFrameElement, wanted: number): boolean {
    const doc = element.contentDocument
    const ready =
      doc !== null &&
      doc.body !== null &&
      doc.readyState !== 'loading' &&
      doc.documentElement.getAttribute('data-pelimo-document') === String(wanted)
    if (!ready) return false
    const undo = attach(doc)
    // Tests and measurements wait for this mark: clicks are intercepted from here on.
    element.dataset.attached = String(wanted)
    detach = () => {
      undo()
      delete element.dataset.attached
    }
    return true
  }

  function waitForDocument(element: HTMLIFrameElement, wanted: number): void {
    const check = () => {
      if (waiting?.element !== element || waiting.wanted !== wanted) return
      if (poll !== null) clearTimeout(poll)
      poll = null
      if (tryAttach(element, wanted)) {
        element.removeEventListener('load', waiting.onLoad)
        waiting = null
        return
      }
      poll = setTimeout(check, POLL_MS)
    }
    // The frame's load event attaches at once; the poll covers documents that are usable earlier.
    waiting = { element, wanted, onLoad: check }
    element.addEventListener('load', check)
    check()
  }

  const stopWaiting = () => {
    if (waiting) waiting.element.removeEventListener('load', waiting.onLoad)
    waiting = null
  }

  watch(
    [frame, revision],
    ([element, wanted]) => {
      stopWaiting()
      stop()
      if (element && wanted !== null) waitForDocument(element, wanted)
    },
    { flush: 'post', immediate: true },
  )
  onBeforeUnmount(stopWaiting)
  onBeforeUnmount(stop)

  return { height }
}
