// Wires the edge swipe to the page's pointer events.
import { onBeforeUnmount, watch, type Ref } from 'vue'
import { CLICK_SWALLOW_MS, EdgeSwipe, type SwipePointer } from './edgeSwipe'

const NOT_A_START = 'header, input, textarea, select, a, [contenteditable]:not([contenteditable="false"]), [role="dialog"]'

function pointerOf(event: PointerEvent): SwipePointer {
  return {
    pointerId: event.pointerId,
    pointerType: event.pointerType,
    isPrimary: event.isPrimary,
    x: event.clientX,
    y: event.clientY,
  }
}

export function useEdgeSwipe(root: Ref<HTMLElement | null>, enabled: Ref<boolean>, open: () => void) {
  const gesture = new EdgeSwipe()
  let swallowUntil = 0
  let captured: { element: HTMLElement; id: number } | null = null

  function release(): void {
    if (captured?.element.hasPointerCapture(captured.id)) captured.element.releasePointerCapture(captured.id)
    captured = null
  }

  const onDown = (event: PointerEvent) => {
    const target = event.target instanceof Element ? event.target : null
    const blocked = target?.closest(NOT_A_START) != null
    if (gesture.down(pointerOf(event), enabled.value, blocked)) event.stopPropagation()
  }
  const onMove = (event: PointerEvent) => {
    const step = gesture.move(pointerOf(event))
    if (step === null) return
    event.preventDefault()
    if (step === 'capture' && root.value) {
      root.value.setPointerCapture(event.pointerId)
      captured = { element: root.value, id: event.pointerId }
    }
  }
  const onUp = (event: PointerEvent) => {
    const result = gesture.up(pointerOf(event), enabled.value)
    release()
    if (result.swallowClicks) swallowUntil = performance.now() + CLICK_SWALLOW_MS
    if (result.open) open()
  }
  const onCancel = () => {
    gesture.cancel()
    release()
  }
  // A touch belongs at first to the element it went down on; taking it over for the page takes it
  // from that element, which must not end the gesture. Only the page's own capture going does.
  const onLostCapture = (event: PointerEvent) => {
    if (captured !== null && event.target === captured.element) onCancel()
  }
  const onClick = (event: MouseEvent) => {
    if (performance.now() < swallowUntil) {
      event.preventDefault()
      event.stopPropagation()
    }
  }

  watch(enabled, (on) => {
    if (!on) onCancel()
  })

  // Every listener goes on the element it was added to and comes off together with the others.
  let listening: AbortController | null = null
  function listen(element: HTMLElement | null): void {
    listening?.abort()
    listening = null
    if (!element) return
    listening = new AbortController()
    const signal = listening.signal
    const on = <K extends keyof HTMLElementEventMap>(type: K, listener: (event: HTMLElementEventMap[K]) => void, capture = false) =>
      element.addEventListener(type, listener, { capture, signal })
    on('pointerdown', onDown, true)
    on('pointermove', onMove)
    on('pointerup', onUp)
    on('pointercancel', onCancel)
    on('lostpointercapture', onLostCapture)
    on('click', onClick, true)
  }

  watch(root, listen, { immediate: true })
  onBeforeUnmount(() => listen(null))
}
