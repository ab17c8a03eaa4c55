// The swipe gesture of a list row, as a small state machine fed with pointer positions. Only
// touch and pen swipe; the caller filters pointer types.

/** Width of the action panel behind a row; an open row rests at minus this. */
export const SWIPE_PANEL = 198
/** Movement before the gesture picks an axis. */
const DECIDE_AFTER = 10
/** A move is horizontal when |dx| exceeds this multiple of |dy|. */
const HORIZONTAL_RATIO = 1.25
/** The row opens when dragged past this share of the panel. */
const OPEN_SHARE = 0.35

export type SwipeAxis = 'undecided' | 'horizontal' | 'vertical'

export interface SwipeMove {
  axis: SwipeAxis
  /** The row's offset while horizontal (-SWIPE_PANEL..0). */
  offset: number
  /** This move started a horizontal drag of a closed row (the list closes any other open row). */
  started: boolean
}

export class SwipeTracker {
  axis: SwipeAxis = 'undecided'
  offset: number
  private readonly rest: number

  constructor(
    private readonly x: number,
    private readonly y: number,
    readonly wasOpen: boolean,
  ) {
    this.rest = wasOpen ? -SWIPE_PANEL : 0
    this.offset = this.rest
  }

  move(x: number, y: number): SwipeMove {
    const dx = x - this.x
    const dy = y - this.y
    let started = false
    if (this.axis === 'undecided' && Math.max(Math.abs(dx), Math.abs(dy)) >= DECIDE_AFTER) {
      this.axis = Math.abs(dx) > HORIZONTAL_RATIO * Math.abs(dy) ? 'horizontal' : 'vertical'
      started = this.axis === 'horizontal' && !this.wasOpen
    }
    if (this.axis === 'horizontal') this.offset = Math.min(0, Math.max(-SWIPE_PANEL, this.rest + dx))
    return { axis: this.axis, offset: this.offset, started }
  }

  /** Whether the row ends open when the finger lifts. A gesture that never went sideways keeps the state. */
  release(): boolean {
    if (this.axis !== 'horizontal') return this.wasOpen
    return this.offset < -OPEN_SHARE * SWIPE_PANEL
  }
}
