// The stand-in's WebSocket: the contract's channel, fed by the state model, with the test controls on
// top (refusing or closing the next connection attempts, holding "ready" back, sending any frame).
import type { IncomingMessage } from 'node:http'
import type { Duplex } from 'node:stream'
import { Realtime, type Connection } from '../contract/realtime.ts'
import type { ServiceState } from './state.ts'

/** What tests make the next connection attempts meet: "refuse" answers the upgrade with 503, "close"
 * accepts it and closes the socket at once with `code`. */
export interface Refusal {
  mode: 'refuse' | 'close'
  remaining: number
  code: number
}

export interface Attempt {
  at: string
  outcome: 'accepted' | 'refused' | 'closed'
}

export class StandInRealtime extends Realtime {
  private refusal: Refusal | null = null
  readonly attempts: Attempt[] = []
  private holdReady = false

  constructor(state: ServiceState) {
    super((token) => state.authenticate(token))
    state.publish = (userId, frame) => this.publish(userId, frame)
    state.sessionsEnded = (ids) => this.closeSessions(ids)
  }

  override upgrade(request: IncomingMessage, socket: Duplex, head: Buffer): void {
    const refusal = this.refusal
    if (refusal && --refusal.remaining <= 0) this.refusal = null
    const at = new Date().toISOString()
    if (refusal?.mode === 'refuse') {
      this.attempts.push({ at, outcome: 'refused' })
      socket.end('HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n')
      return
    }
    this.acceptUpgrade(request, socket, head, (ws) => {
      if (refusal?.mode === 'close') {
        this.attempts.push({ at, outcome: 'closed' })
        ws.close(refusal.code, 'closed by the service')
        return false
      }
      this.attempts.push({ at, outcome: 'accepted' })
      return true
    })
  }

  /** The next `count` connection attempts are refused or closed. */
  refuse(mode: Refusal['mode'], count: number, code: number): void {
    this.refusal = { mode, remaining: count, code }
  }

  /** While held, authenticated sockets wait for "ready" (and receive nothing) until the hold is lifted. */
  setHoldReady(hold: boolean): number {
    this.holdReady = hold
    if (hold) return 0
    const waiting = [...this.awaitingReady]
    this.awaitingReady.clear()
    for (const c of waiting) this.ready(c)
    return waiting.filter((c) => c.socket.readyState === c.socket.OPEN).length
  }

  protected override authenticated(connection: Connection): void {
    if (this.holdReady) this.awaitingReady.add(connection)
    else this.ready(connection)
  }

  /** Sends a frame (or any text) to one user's ready sockets at once; answers how many got it. */
  sendTo(userId: string, text: string): number {
    let count = 0
    for (const c of this.connections) {
      if (c.userId !== userId || c.socket.readyState !== c.socket.OPEN) continue
      c.socket.send(text)
      count++
    }
    return count
  }

  /** The ready connections by user, and those still waiting for "ready". */
  describe(): { userId: string; sessionId: string; ready: boolean }[] {
    return [
      ...[...this.connections].map((c) => ({ userId: c.userId, sessionId: c.sessionId, ready: true })),
      ...[...this.awaitingReady].map((c) => ({ userId: c.userId, sessionId: c.sessionId, ready: false })),
    ]
  }

  /** Back to normal: no refusals, "ready" sent at once, the attempt log empty. */
  resetControls(): void {
    this.refusal = null
    this.attempts.length = 0
    this.setHoldReady(false)
  }
}
