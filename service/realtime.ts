// The WebSocket at /api/v1/ws: an "auth" frame with the bearer token first, then "ready", then the
// user's changes as the event log receives them. A bad token or an ended session closes with 4401.
import { AsyncLocalStorage } from 'node:async_hooks'
import type { IncomingMessage } from 'node:http'
import type { Duplex } from 'node:stream'
import { WebSocketServer, type RawData, type WebSocket } from 'ws'
import type { Frame } from './events.ts'
import type { SignedIn } from './users/users.ts'

interface Connection {
  socket: WebSocket
  userId: string
  sessionId: string
  alive: boolean
}

/** Frames published while a request runs wait until its reply is sent: a client learns of its own
 * change from the reply first, and of everybody else's from the channel. */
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

  constructor(private readonly authenticate: (token: string) => Promise<SignedIn | null>) {
    this.heartbeat = setInterval(() => this.checkAlive(), HEARTBEAT_MS)
    this.heartbeat.unref()
  }

  upgrade(request: IncomingMessage, socket: Duplex, head: Buffer): void {
    this.server.handleUpgrade(request, socket, head, (ws) => this.accept(ws))
  }

  private accept(socket: WebSocket): void {
    let connection: Connection | null = null
    let answered = false
    const timer = setTimeout(() => socket.close(CLOSE_UNAUTHORIZED, 'authentication required'), AUTH_TIMEOUT_MS)
    socket.on('message', (data: RawData) => {
      if (answered) return // the client sends nothing after its authentication frame
      answered = true
      clearTimeout(timer)
      let frame: unknown
      try {
        frame = JSON.parse(data.toString())
      } catch {
        frame = null
      }
      const token = typeof frame === 'object' && frame !== null && (frame as { type?: unknown }).type === 'auth' ? (frame as { token?: unknown }).token : undefined
      const check = typeof token === 'string' && token.length <= 512 ? this.authenticate(token) : Promise.resolve(null)
      void check.then(
        (signedIn) => {
          if (socket.readyState !== socket.OPEN) return
          if (!signedIn) {
            socket.close(CLOSE_UNAUTHORIZED, 'invalid token')
            return
          }
          connection = { socket, userId: signedIn.user.id, sessionId: signedIn.session.id, alive: true }
          this.connections.add(connection)
          socket.send(JSON.stringify({ type: 'ready', data: {} }))
        },
        () => socket.close(1011, 'service failure'),
      )
    })
    socket.on('pong', () => {
      if (connection) connection.alive = true
    })
    socket.on('close', () => {
      clearTimeout(timer)
      if (connection) this.connections.delete(connection)
    })
    socket.on('error', () => socket.terminate())
  }

  /** Sends a logged change to the user's ready connections (after the current request's reply). */
  publish(userId: string, frame: Frame & { seq: number }): void {
    const deliver = () => {
      const text = JSON.stringify({ type: frame.type, data: frame.data, seq: frame.seq })
      for (const c of this.connections) if (c.userId === userId && c.socket.readyState === c.socket.OPEN) c.socket.send(text)
    }
    const request = requestFrames.getStore()
    if (request && !request.sent) request.waiting.push(deliver)
    else deliver()
  }

  /** Sessions that ended (sign-out, revocation, password change or reset, deletion) lose their sockets. */
  closeSessions(ids: string[]): void {
    const ended = new Set(ids)
    for (const c of [...this.connections]) {
      if (!ended.has(c.sessionId)) continue
      this.connections.delete(c)
      c.socket.close(CLOSE_UNAUTHORIZED, 'signed out')
    }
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
    for (const socket of this.server.clients) socket.terminate()
    this.connections.clear()
    this.server.close()
  }
}
