// The edge swipe that opens the sidebar drawer on touch screens, as a pure state machine fed with
// pointer positions; the page wires it to pointer events and captures the pointer when told to.

export const EDGE_PX = 24
export const AXIS_PX = 10
export const OPEN_PX = 48
export const HORIZONTAL_RATIO = 1.4
export const CLICK_SWALLOW_MS = 400

export interface SwipePointer {
  pointerId: number
  pointerType: string
  isPrimary: boolean
  x: number
  y: number
}

type Axis = 'undecided' | 'horizontal' | 'vertical'

export class EdgeSwipe {
  private active: { id: number; x: number; y: number; axis: Axis } | null = null
  private distance = 0

  /** Whether a gesture is running (the start is not passed on to the elements below). */
  get running(): boolean {
    return this.active !== null
  }

  get horizontal(): boolean {
    return this.active?.axis === 'horizontal'
  }

  /** A pointer went down; true when a gesture starts. `blocked`: on a header, a field, a link, a dialog. */
  down(pointer: SwipePointer, enabled: boolean, blocked: boolean): boolean {
    if (this.active) {
      // A second finger cancels the gesture.
      this.cancel()
      return false
    }
    if (!enabled || blocked || !pointer.isPrimary || pointer.pointerType === 'mouse' || pointer.x > EDGE_PX) return false
    this.active = { id: pointer.pointerId, x: pointer.x, y: pointer.y, axis: 'undecided' }
    this.distance = 0
    return true
  }

  /** The pointer moved; 'capture' once the gesture turns horizontal, then 'drag' while it lasts. */
  move(pointer: SwipePointer): 'capture' | 'drag' | null {
    const active = this.active
    if (!active || pointer.pointerId !== active.id) return null
    const dx = pointer.x - active.x
    const dy = pointer.y - active.y
    if (active.axis === 'undecided') {
      if (Math.abs(dx) < AXIS_PX && Math.abs(dy) < AXIS_PX) return null
      active.axis = dx > 0 && dx > HORIZONTAL_RATIO * Math.abs(dy) ? 'horizontal' : 'vertical'
      if (active.axis === 'horizontal') {
        this.distance = Math.max(0, dx)
        return 'capture'
      }
      return null
    }
    if (active.axis !== 'horizontal') return null
    this.distance = Math.max(0, dx)
    return 'drag'
  }

  /** The pointer was released; 'open' when the drawer should open. */
  up(pointer: SwipePointer, enabled: boolean): { open: boolean; swallowClicks: boolean } {
    const active = this.active
    if (!active || pointer.pointerId !== active.id) return { open: false, swallowClicks: false }
    const horizontal = active.axis === 'horizontal'
    const open = horizontal && enabled && this.distance >= OPEN_PX
    this.active = null
    return { open, swallowClicks: horizontal }
  }

  cancel(): void {
    this.active = null
    this.distance = 0
  }
}
