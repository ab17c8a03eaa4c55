// The WebSocket at /api/v1/ws: an "auth" frame first, then "ready", then the user's changes as they
// happen. A socket that does not authenticate in time, or with a token that is not (or no longer) valid,
// is closed with 4401; a socket that stops answering pings is cut.
import { AsyncLocalStorage } from 'node:async_hooks'
import type { IncomingMessage, ServerResponse } from 'node:http'
import type { Duplex } from 'node:stream'
import { WebSocketServer, type RawData, type WebSocket } from 'ws'
import type { ContractSession, ContractUser, Maybe, SignedIn } from './backend.ts'
import type { RealtimeFrame } from './records.ts'

export interface Connection {
  socket: WebSocket
  userId: string
  sessionId: string
  alive: boolean
}

/** Frames published while a request runs wait until its reply is sent: a client learns of its own
 * change from the reply first, and of everybody else's from the channel. Timers started by the request
 * inherit this context, so once the reply is out (`sent`) their frames go straight to the sockets. */
export interface RequestFrames {
  waiting: (() => void)[]
  sent: boolean
}
export const requestFrames = new AsyncLocalStorage<RequestFrames>()

/** Runs a request's work with its frames held back until `flush` (which the reply's end calls). */
export async function withRequestFrames<T>(res: ServerResponse, work: () => Promise<T>): Promise<{ result: T; flush: () => void }> {
  const frames: RequestFrames = { waiting: [], sent: false }
  const result = await requestFrames.run(frames, work)
  const flush = () => {
    if (frames.sent) return
    frames.sent = true
    for (const deliver of frames.waiting.splice(0)) deliver()
  }
  res.once('finish', flush)
  res.once('close', flush)
  return { result, flush }
}

export const AUTH_TIMEOUT_MS = 10_000
export const HEARTBEAT_MS = 30_000
export const CLOSE_UNAUTHORIZED = 4401

export type Authenticate = (token: string) => Maybe<SignedIn<ContractUser, ContractSession> | null>

export class Realtime {
  private readonly server = new WebSocketServer({ noServer: true, maxPayload: 64 * 1024 })
  /** Signed-in sockets that had their "ready" and receive the user's frames. */
  protected readonly connections = new Set<Connection>()
  /** Signed-in sockets not yet ready (see `authenticated`). */
  protected readonly awaitingReady = new Set<Connection>()
  private readonly heartbeat: NodeJS.Timeout

  constructor(private readonly authenticate: Authenticate) {
    this.heartbeat = setInterval(() => this.checkAlive(), HEARTBEAT_MS)
    this.heartbeat.unref()
  }

  /** Takes over an HTTP upgrade to /api/v1/ws (the caller has checked path and origin). */
  upgrade(request: IncomingMessage, socket: Duplex, head: Buffer): void {
    this.acceptUpgrade(request, socket, head, () => true)
  }

  /** Completes the upgrade; the socket speaks the protocol when `admit` lets it. */
  protected acceptUpgrade(request: IncomingMessage, socket: Duplex, head: Buffer, admit: (ws: WebSocket) => boolean): void {
    this.server.handleUpgrade(request, socket, head, (ws) => {
      if (admit(ws)) this.accept(ws)
    })
  }

  /** A socket that authenticated: it gets "ready" at once. */
  protected authenticated(connection: Connection): void {
    this.ready(connection)
  }

  protected ready(connection: Connection): void {
    if (connection.socket.readyState !== connection.socket.OPEN) return
    this.connections.add(connection)
    connection.socket.send(JSON.stringify({ type: 'ready', data: {} }))
  }

  protected accept(socket: WebSocket): void {
    let connection: Connection | null = null
    let authenticating = false
    const timer = setTimeout(() => socket.close(CLOSE_UNAUTHORIZED, 'authentication required'), AUTH_TIMEOUT_MS)
    const signIn = (signedIn: SignedIn | null) => {
      if (!signedIn) {
        socket.close(CLOSE_UNAUTHORIZED, 'invalid token')
        return
      }
      if (socket.readyState !== socket.OPEN) return
      connection = { socket, userId: signedIn.user.id, sessionId: signedIn.session.id, alive: true }
      this.authenticated(connection)
    }
    socket.on('message', (data: RawData) => {
      // The client sends nothing after its authentication frame.
      if (connection || authenticating) return
      authenticating = true
      clearTimeout(timer)
      let frame: unknown
      try {
        frame = JSON.parse(data.toString())
      } catch {
        frame = null
      }
      const token = typeof frame === 'object' && frame !== null && (frame as { type?: unknown }).type === 'auth' ? (frame as { token?: unknown }).token : undefined
      if (typeof token !== 'string') return signIn(null)
      // A backend that answers at once is answered at once: no turn of the event loop in between.
      let found: ReturnType<Authenticate>
      try {
        found = this.authenticate(token)
      } catch {
        return signIn(null)
      }
      if (found instanceof Promise) found.then(signIn, () => signIn(null))
      else signIn(found)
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

  /** Sends a frame to the user's ready sockets; during a request, once its reply has been sent.
   * `taken`, when given, learns how many sockets took the frame (written without error) once each has. */
  publish(userId: string, frame: RealtimeFrame, taken?: (sockets: number) => void): void {
    const deliver = () => {
      const text = JSON.stringify(frame)
      const open = [...this.connections].filter((c) => c.userId === userId && c.socket.readyState === c.socket.OPEN)
      if (!taken) {
        for (const c of open) c.socket.send(text)
        return
      }
      if (!open.length) return taken(0)
      let pending = open.length
      let written = 0
      for (const c of open) {
        c.socket.send(text, (error) => {
          if (!error) written++
          if (--pending === 0) taken(written)
        })
      }
    }
    const request = requestFrames.getStore()
    if (request && !request.sent) request.waiting.push(deliver)
    else deliver()
  }

  /** Sessions that ended (signed out, revoked, password changed): their sockets close with 4401. */
  closeSessions(ids: string[]): void {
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
