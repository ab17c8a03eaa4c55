// A real HTTP peer on a loopback port for tests of the service client and the endpoint groups:
// it records every request and answers through a handler the test gives.
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http'
import type { AddressInfo } from 'node:net'

export interface RecordedRequest {
  method: string
  /** Path and query exactly as sent. */
  url: string
  headers: IncomingMessage['headers']
  body: string
}

export type PeerHandler = (req: IncomingMessage, res: ServerResponse, recorded: RecordedRequest) => void

export interface TestPeer {
  origin: string
  requests: RecordedRequest[]
  /** Replaces the handler for the following requests. */
  handle(handler: PeerHandler): void
  /** Resolves when the peer has seen `count` requests whose connection closed early. */
  aborted(count?: number): Promise<void>
  close(): Promise<void>
}

export function sendJson(res: ServerResponse, status: number, body: unknown): void {
  const text = JSON.stringify(body)
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) })
  res.end(text)
}

export async function startTestPeer(initial: PeerHandler = (_req, res) => sendJson(res, 200, {})): Promise<TestPeer> {
  let handler = initial
  const requests: RecordedRequest[] = []
  let abortedCount = 0
  const abortWaiters: Array<{ count: number; resolve: () => void }> = []
  const sockets = new Set<import('node:net').Socket>()

  const server = createServer((req, res) => {
    const chunks: Buffer[] = []
    req.on('data', (chunk: Buffer) => chunks.push(chunk))
    req.on('end', () => {
      const recorded: RecordedRequest = {
        method: req.method ?? '',
        url: req.url ?? '',
        headers: req.headers,
        body: Buffer.concat(chunks).toString('utf8'),
      }
      requests.push(recorded)
      res.on('close', () => {
        if (res.writableFinished) return
        abortedCount += 1
        for (const waiter of abortWaiters.filter((w) => w.count <= abortedCount)) {
          abortWaiters.splice(abortWaiters.indexOf(waiter), 1)
          waiter.resolve()
        }
      })
      handler(req, res, recorded)
    })
  })
  server.on('connection', (socket) => {
    sockets.add(socket)
    socket.on('close', () => sockets.delete(socket))
  })
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve))
  const { port } = server.address() as AddressInfo

  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    handle(next) {
      handler = next
    },
    aborted(count = 1) {
      if (abortedCount >= count) return Promise.resolve()
      return new Promise((resolve) => abortWaiters.push({ count, resolve }))
    },
    close() {
      // Stalled replies keep their sockets open; end them so the peer can stop.
      for (const socket of sockets) socket.destroy()
      return new Promise((resolve) => server.close(() => resolve()))
    },
  }
}

/** A Storage kept in memory, optionally failing every access like a locked-down browser. */
export class MemoryStorage implements Storage {
  private readonly items = new Map<string, string>()
  constructor(private readonly failing = false) {}
  get length(): number {
    return this.items.size
  }
  clear(): void {
    this.items.clear()
  }
  getItem(key: string): string | null {
    if (this.failing) throw new Error('storage is not available')
    return this.items.get(key) ?? null
  }
  key(index: number): string | null {
    return [...this.items.keys()][index] ?? null
  }
  removeItem(key: string): void {
    if (this.failing) throw new Error('storage is not available')
    this.items.delete(key)
  }
  setItem(key: string, value: string): void {
    if (this.failing) throw new Error('storage is not available')
    this.items.set(key, String(value))
  }
}
