// A stranger's web server as mail reaches it: every request is logged, images answer as images
// (SVG of the size asked for with ?w=&h=), anything else as a small page.
import { createServer, type Server } from 'node:http'
import type { AddressInfo } from 'node:net'

export interface RemoteRequest {
  method: string
  path: string
  referer: string | undefined
}

export interface RemoteHost {
  origin: string
  requests: RemoteRequest[]
  clear: () => void
  /** Resolves when a request whose path starts with `prefix` has arrived (or already had). */
  waitFor: (prefix: string) => Promise<RemoteRequest>
  close: () => Promise<void>
}

function svg(width: number, height: number): string {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}"><rect width="100%" height="100%" fill="#2a7"/></svg>`
}

export async function startRemoteHost(): Promise<RemoteHost> {
  const requests: RemoteRequest[] = []
  const waiters: { prefix: string; resolve: (request: RemoteRequest) => void }[] = []
  const server: Server = createServer((request, response) => {
    const url = new URL(request.url ?? '/', 'http://remote.invalid')
    const entry = { method: request.method ?? 'GET', path: url.pathname, referer: request.headers.referer }
    requests.push(entry)
    for (const waiter of waiters.splice(0)) {
      if (entry.path.startsWith(waiter.prefix)) waiter.resolve(entry)
      else waiters.push(waiter)
    }
    if (url.pathname.startsWith('/img/')) {
      const width = Number(url.searchParams.get('w') ?? '1')
      const height = Number(url.searchParams.get('h') ?? '1')
      response.writeHead(200, { 'Content-Type': 'image/svg+xml', 'Cache-Control': 'no-store' })
      response.end(svg(width, height))
      return
    }
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' })
    response.end('<!doctype html><title>remote</title><p>remote page</p>')
  })
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve))
  const { port } = server.address() as AddressInfo
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    clear: () => {
      requests.length = 0
    },
    waitFor: (prefix) => {
      const seen = requests.find((entry) => entry.path.startsWith(prefix))
      if (seen) return Promise.resolve(seen)
      return new Promise((resolve) => waiters.push({ prefix, resolve }))
    },
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections()
        server.close(() => resolve())
      }),
  }
}
