// Talks to a service over real HTTP and WebSocket, as the client does.
import WebSocket from 'ws'

/** The stand-in's seeded demo user and operator (tests that sign in as them need the "demoData" ability). */
export const DEMO = { email: 'demo@pelimo.test', password: 'pelimo-demo' }
export const ADMIN = { email: 'admin@pelimo.test', password: 'pelimo-demo' }

export interface Answer {
  status: number
  body: any
  headers: Headers
}

export class Api {
  constructor(
    readonly base: string,
    public token: string | null = null,
  ) {}

  async request(method: string, path: string, body?: unknown, headers: Record<string, string> = {}): Promise<Answer> {
    const init: RequestInit = { method, headers: { ...headers } }
    if (this.token) (init.headers as Record<string, string>).Authorization = `Bearer ${this.token}`
    if (body instanceof FormData) init.body = body
    else if (typeof body === 'string') {
      init.body = body
      ;(init.headers as Record<string, string>)['Content-Type'] ??= 'application/json'
    } else if (body !== undefined) {
      init.body = JSON.stringify(body)
      ;(init.headers as Record<string, string>)['Content-Type'] = 'application/json'
    }
    const reply = await fetch(this.base + path, init)
    const text = await reply.text()
    let parsed: unknown = null
    try {
      parsed = text ? JSON.parse(text) : null
    } catch {
      parsed = text
    }
    return { status: reply.status, body: parsed, headers: reply.headers }
  }

  get = (path: string) => this.request('GET', `/api/v1${path}`)
  post = (path: string, body?: unknown) => this.request('POST', `/api/v1${path}`, body)
  patch = (path: string, body?: unknown) => this.request('PATCH', `/api/v1${path}`, body)
  put = (path: string, body?: unknown) => this.request('PUT', `/api/v1${path}`, body)
  delete = (path: string, body?: unknown) => this.request('DELETE', `/api/v1${path}`, body)
  dev = (method: string, path: string, body?: unknown) => this.request(method, `/__dev${path}`, body)
}

export async function signIn(base: string, who: { email: string; password: string } = DEMO): Promise<Api> {
  const api = new Api(base)
  const reply = await api.post('/auth/login', { email: who.email, password: who.password, device: { name: 'Test runner', platform: 'linux' } })
  if (reply.status !== 200) throw new Error(`sign-in failed: ${reply.status} ${JSON.stringify(reply.body)}`)
  api.token = reply.body.token
  return api
}

export interface Frame {
  type: string
  data: any
}

export class Channel {
  readonly frames: Frame[] = []
  private waiters: (() => void)[] = []
  closeCode: number | null = null

  constructor(readonly socket: WebSocket) {
    socket.on('message', (data) => {
      this.frames.push(JSON.parse(data.toString()))
      this.wake()
    })
    socket.on('close', (code) => {
      this.closeCode = code
      this.wake()
    })
  }

  private wake(): void {
    for (const w of this.waiters.splice(0)) w()
  }

  /** Waits for the first frame (from `from` on) that satisfies `test`. */
  async next(test: (frame: Frame) => boolean, timeoutMs = 3000, from = 0): Promise<Frame> {
    const deadline = Date.now() + timeoutMs
    for (;;) {
      const found = this.frames.slice(from).find(test)
      if (found) return found
      if (this.closeCode !== null) throw new Error(`channel closed (${this.closeCode}) while waiting`)
      const left = deadline - Date.now()
      if (left <= 0) throw new Error(`no matching frame; got ${JSON.stringify(this.frames.map((f) => f.type))}`)
      await new Promise<void>((resolve) => {
        const timer = setTimeout(resolve, left)
        this.waiters.push(() => {
          clearTimeout(timer)
          resolve()
        })
      })
    }
  }

  async closed(timeoutMs = 3000): Promise<number> {
    const deadline = Date.now() + timeoutMs
    while (this.closeCode === null && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20))
    if (this.closeCode === null) throw new Error('channel still open')
    return this.closeCode
  }

  close(): void {
    this.socket.close()
  }
}

/** Opens the channel and authenticates; resolves once "ready" arrived (unless told otherwise). */
export async function openChannel(base: string, token: string, waitReady = true): Promise<Channel> {
  const socket = new WebSocket(base.replace(/^http/, 'ws') + '/api/v1/ws')
  const channel = new Channel(socket)
  await new Promise<void>((resolve, reject) => {
    socket.once('open', () => resolve())
    socket.once('error', reject)
  })
  socket.send(JSON.stringify({ type: 'auth', token }))
  if (waitReady) await channel.next((f) => f.type === 'ready')
  return channel
}

export const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms))
