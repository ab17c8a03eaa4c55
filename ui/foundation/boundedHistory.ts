// Web engines cap how often a page may change its history entries: WebKit (the desktop shell's
// engine) throws a SecurityError past 100 changes in 10 seconds. The router then falls back to a
// location change whose popstate it answers with yet another change, and the page ends up on an
// earlier route: the reader shows a message the user left long ago. Every route change costs one or
// two changes (a push first records the current entry's state), and stepping through messages from
// the keyboard makes one route change a key press.
//
// This history keeps the writes under the cap. Past it the router still moves on at once (it keeps
// its own current route); only the address waits, and is brought up to date with a single
// replacement as soon as the cap allows.
import type { HistoryState, RouterHistory } from 'vue-router'

type HistoryLocation = RouterHistory['location']

export interface WriteBudget {
  /** Writes allowed within `windowMs`; below the engine's own cap, to leave room for anything else. */
  limit: number
  windowMs: number
}

/** WebKit's cap is 100 in 10 seconds; Chromium's is higher. */
export const HISTORY_BUDGET: WriteBudget = { limit: 80, windowMs: 10_000 }

export interface Clock {
  now: () => number
  setTimeout: (run: () => void, ms: number) => unknown
  clearTimeout: (timer: unknown) => void
}

const realClock: Clock = {
  now: () => Date.now(),
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
}

export function boundedHistory(inner: RouterHistory, budget: WriteBudget = HISTORY_BUDGET, clock: Clock = realClock): RouterHistory {
  const writes: number[] = []
  /** The address the router is at while the history could not be written. */
  let pending: { to: HistoryLocation; data?: HistoryState } | null = null
  let timer: unknown = null

  function room(now: number): number {
    while (writes.length > 0 && writes[0]! <= now - budget.windowMs) writes.shift()
    return budget.limit - writes.length
  }

  function spend(count: number, now: number): void {
    for (let i = 0; i < count; i++) writes.push(now)
  }

  function catchUp(): void {
    timer = null
    if (!pending) return
    const now = clock.now()
    if (room(now) < 1) return schedule(now)
    const { to, data } = pending
    pending = null
    spend(1, now)
    inner.replace(to, data)
  }

  function schedule(now: number): void {
    if (timer !== null) return
    const oldest = writes[0] ?? now
    timer = clock.setTimeout(catchUp, Math.max(0, oldest + budget.windowMs - now) + 1)
  }

  function write(cost: number, to: HistoryLocation, data: HistoryState | undefined, apply: () => void): void {
    const now = clock.now()
    if (room(now) >= cost) {
      pending = null
      spend(cost, now)
      apply()
      return
    }
    pending = { to, data }
    schedule(now)
  }

  return {
    get base() {
      return inner.base
    },
    get location() {
      return pending ? pending.to : inner.location
    },
    get state() {
      return inner.state
    },
    // A push records the current entry's state and then adds one: two writes.
    push: (to, data) => write(2, to, data, () => inner.push(to, data)),
    replace: (to, data) => write(1, to, data, () => inner.replace(to, data)),
    go: (delta, triggerListeners) => inner.go(delta, triggerListeners),
    listen: (callback) => inner.listen(callback),
    createHref: (location) => inner.createHref(location),
    destroy: () => {
      if (timer !== null) clock.clearTimeout(timer)
      timer = null
      pending = null
      inner.destroy()
    },
  }
}
