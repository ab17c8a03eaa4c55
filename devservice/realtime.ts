// The WebSocket at /api/v1/ws: an "auth" frame first, then "ready", then the user's changes as they happen.
import { AsyncLocalStorage } from 'node:async_hooks'
import type { IncomingMessage } from 'node:http'
import type { Duplex } from 'node:stream'
import { WebSocketServer, type RawData, type WebSocket } from 'ws'
import type { RealtimeFrame } from './records.ts'
import type { ServiceState } from './state.ts'

interface Connection {
  socket: WebSocket
  userId: string
  sessionId: string
  alive: boolean
}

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

/** Frames published while a request runs wait until its reply is sent: a client learns of its own
 * change from the reply first, and of everybody else's from the channel. Timers started by the request
 * inherit this context, so once the reply is out (`sent`) their frames go straight to the sockets. */
export interface RequestFrames {
  waiting: (() => void)[]
  sent: boolean
}
export const requestFrames = new AsyncLocalStorage<RequestFrames>()

const AUTH_TIMEOUT_MS = 10_000
const HEARTBEAT_MS = 30_000
export const CLOSE_UNAUTHORIZED = 4401

export class Realtime {
  private readonly server = new WebSocketServer({ noServer: true, maxPayload: 64 * 1024 })
  private readonly connections = new Set<Connection>()
  private readonly heartbeat: NodeJS.Timeout
  /** Test controls: refusals of the next attempts, the attempts seen, and "ready" held back. */
  private refusal: Refusal | null = null
  readonly attempts: Attempt[] = []
  private holdReady = false
  private readonly awaitingReady = new Set<Connection>()

  constructor(private readonly state: ServiceState) {
    state.publish = (userId, frame) => this.publish(userId, frame)
    state.sessionsEnded = (ids) => this.closeSessions(ids)
    this.heartbeat = setInterval(() => this.checkAlive(), HEARTBEAT_MS)
    this.heartbeat.unref()
  }

  upgrade(request: IncomingMessage, socket: Duplex, head: Buffer): void {
    const refusal = this.refusal
    if (refusal && --refusal.remaining <= 0) this.refusal = null
    const at = new Date().toISOString()
    if (refusal?.mode === 'refuse') {
      this.attempts.push({ at, outcome: 'refused' })
      socket.end('HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n')
      return
    }
    this.server.handleUpgrade(request, socket, head, (ws) => {
      if (refusal?.mode === 'close') {
        this.attempts.push({ at, outcome: 'closed' })
        ws.close(refusal.code, 'closed by the service')
        return
      }
      this.attempts.push({ at, outcome: 'accepted' })
      this.accept(ws)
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

  private ready(connection: Connection): void {
    if (connection.socket.readyState !== connection.socket.OPEN) return
    this.connections.add(connection)
    connection.socket.send(JSON.stringify({ type: 'ready', data: {} }))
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

  private accept(socket: WebSocket): void {
    let connection: Connection | null = null
    const timer = setTimeout(() => socket.close(CLOSE_UNAUTHORIZED, 'authentication required'), AUTH_TIMEOUT_MS)
    socket.on('message', (data: RawData) => {
      if (connection) return // the client sends nothing after its authentication frame
      clearTimeout(timer)
      let frame: unknown
      try {
        frame = JSON.parse(data.toString())
      } catch {
        frame = null
      }
      const token = typeof frame === 'object' && frame !== null && (frame as { type?: unknown }).type === 'auth' ? (frame as { token?: unknown }).token : undefined
      const signedIn = typeof token === 'string' ? this.state.authenticate(token) : null
      if (!signedIn) {
        socket.close(CLOSE_UNAUTHORIZED, 'invalid token')
        return
      }
      connection = { socket, userId: signedIn.user.id, sessionId: signedIn.session.id, alive: true }
      if (this.holdReady) this.awaitingReady.add(connection)
      else this.ready(connection)
    })
    socket.on('pong', () => {
      if (connection) connection.alive = true
    })
    socket.on('close', () => {
      clearTimeout(timer)
      if (connection) {
        this.connections.delete(connection)
        this.awaitingReady.delete(connection)
      }
    })
    socket.on('error', () => socket.terminate())
  }

  publish(userId: string, frame: RealtimeFrame): void {
    const deliver = () => {
      const text = JSON.stringify(frame)
      for (const c of this.connections) if (c.userId === userId && c.socket.readyState === c.socket.OPEN) c.socket.send(text)
    }
    const request = requestFrames.getStore()
    if (request && !request.sent) request.waiting.push(deliver)
    else deliver()
  }

  private closeSessions(ids: string[]): void {
    const ended = new Set(ids)
    for (const c of [...this.connections, ...this.awaitingReady]) if (ended.has(c.sessionId)) c.socket.close(CLOSE_UNAUTHORIZED, 'signed out')
  }

  /** Cuts every connection at once, as a network failure would. */
  dropAll(): number {
    const all = [...this.connections, ...this.awaitingReady]
    for (const c of all) c.socket.terminate()
    this.connections.clear()
    this.awaitingReady.clear()
    return all.length
  }

  get size(): number {
    return this.connections.size
  }

  private checkAlive(): void {
    for (const c of this.connections) {
      if (!c.alive) {
        c.socket.terminate()
        this.connections.delete(c)
        continue
      }
      c.alive = false
      c.socket.ping()
    }
  }

  close(): void {
    clearInterval(this.heartbeat)
    this.dropAll()
    for (const socket of this.server.clients) socket.terminate()
    this.server.close()
  }
}
