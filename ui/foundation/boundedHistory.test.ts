import { describe, expect, it } from 'vitest'
import { createMemoryHistory, type RouterHistory } from 'vue-router'
import { boundedHistory, type Clock } from './boundedHistory'

/** A history that records its writes, over a memory history that keeps the location. */
function recording() {
  const memory = createMemoryHistory()
  const calls: string[] = []
  const inner: RouterHistory = {
    ...memory,
    get location() {
      return memory.location
    },
    get state() {
      return memory.state
    },
    push: (to, data) => {
      calls.push(`push ${to}`)
      memory.push(to, data)
    },
    replace: (to, data) => {
      calls.push(`replace ${to}`)
      memory.replace(to, data)
    },
  }
  return { inner, calls }
}

function fakeClock() {
  let now = 1_000
  const timers: { at: number; run: () => void }[] = []
  const clock: Clock = {
    now: () => now,
    setTimeout: (run, ms) => {
      const timer = { at: now + ms, run }
      timers.push(timer)
      return timer
    },
    clearTimeout: (timer) => {
      const index = timers.indexOf(timer as (typeof timers)[number])
      if (index >= 0) timers.splice(index, 1)
    },
  }
  const advance = (ms: number) => {
    now += ms
    for (const timer of [...timers].sort((a, b) => a.at - b.at)) {
      if (timer.at > now) continue
      timers.splice(timers.indexOf(timer), 1)
      timer.run()
    }
  }
  return { clock, advance, pending: () => timers.length }
}

describe('boundedHistory', () => {
  const budget = { limit: 10, windowMs: 1_000 }

  it('writes through while within the budget, a push costing two writes', () => {
    const { inner, calls } = recording()
    const history = boundedHistory(inner, budget, fakeClock().clock)
    for (let i = 1; i <= 5; i++) history.push(`/mail/inbox/m${i}`)
    expect(calls).toEqual(['push /mail/inbox/m1', 'push /mail/inbox/m2', 'push /mail/inbox/m3', 'push /mail/inbox/m4', 'push /mail/inbox/m5'])
    expect(history.location).toBe('/mail/inbox/m5')
  })

  it('past the budget the address waits and then catches up with the latest route in one replacement', () => {
    const { inner, calls } = recording()
    const time = fakeClock()
    const history = boundedHistory(inner, budget, time.clock)
    for (let i = 1; i <= 40; i++) {
      history.push(`/mail/inbox/m${i}`)
      time.advance(10)
    }
    // Five pushes fill the budget; the rest only move the router's own location.
    expect(calls).toHaveLength(5)
    expect(history.location).toBe('/mail/inbox/m40')
    expect(inner.location).toBe('/mail/inbox/m5')
    time.advance(1_000)
    expect(calls.slice(5)).toEqual(['replace /mail/inbox/m40'])
    expect(inner.location).toBe('/mail/inbox/m40')
    expect(time.pending()).toBe(0)
  })

  it('never writes more than the budget within any window, however the writes come', () => {
    const { inner, calls } = recording()
    const time = fakeClock()
    const stamps: number[] = []
    const counted: RouterHistory = {
      ...inner,
      get location() {
        return inner.location
      },
      get state() {
        return inner.state
      },
      push: (to, data) => {
        stamps.push(time.clock.now(), time.clock.now())
        inner.push(to, data)
      },
      replace: (to, data) => {
        stamps.push(time.clock.now())
        inner.replace(to, data)
      },
    }
    const history = boundedHistory(counted, budget, time.clock)
    for (let i = 0; i < 300; i++) {
      if (i % 3 === 0) history.replace(`/r${i}`)
      else history.push(`/p${i}`)
      time.advance(i % 7 === 0 ? 90 : 7)
    }
    time.advance(2_000)
    for (const stamp of stamps) {
      expect(stamps.filter((other) => other >= stamp && other < stamp + budget.windowMs).length).toBeLessThanOrEqual(budget.limit)
    }
    expect(calls.length).toBeGreaterThan(20)
    // Whatever was held back, the address ends where the router is.
    expect(inner.location).toBe(history.location)
    expect(history.location).toBe('/p299')
  })

  it('after catching up writes go through again, and destroy drops what waits', () => {
    const { inner, calls } = recording()
    const time = fakeClock()
    const history = boundedHistory(inner, budget, time.clock)
    for (let i = 1; i <= 6; i++) history.push(`/a${i}`)
    expect(history.location).toBe('/a6')
    time.advance(1_001)
    expect(calls.at(-1)).toBe('replace /a6')
    history.push('/b')
    expect(calls.at(-1)).toBe('push /b')
    expect(history.location).toBe('/b')
    time.advance(1_000)
    for (let i = 1; i <= 6; i++) history.push(`/c${i}`)
    history.destroy()
    time.advance(5_000)
    expect(calls.at(-1)).toBe('push /c5')
    expect(calls).not.toContain('replace /c6')
  })
})
