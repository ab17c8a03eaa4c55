// "Remote content" for tests: a second small server on another loopback address (a different origin from
// the service and the UI), serving images, stylesheets and pages as a sender's web server would, and
// logging every request so a test can tell whether a message body fetched anything.
import { createServer, type Server } from 'node:http'

export interface RemoteHit {
  at: string
  method: string
  path: string
  query: Record<string, string>
  referer: string
  userAgent: string
}

/** The smallest PNG: one transparent pixel. */
const PIXEL = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==', 'base64')

function content(path: string): { type: string; body: Buffer | string } {
  const extension = /\.([a-z0-9]+)$/i.exec(path)?.[1]?.toLowerCase() ?? ''
  if (['png', 'gif', 'jpg', 'jpeg', 'webp', 'svg'].includes(extension)) return { type: 'image/png', body: PIXEL }
  // A visible change, so a test can also see whether a remote stylesheet was applied.
  if (extension === 'css') return { type: 'text/css; charset=utf-8', body: 'body { outline: 3px solid rgb(255, 0, 255); }\n' }
  if (extension === 'js') return { type: 'text/javascript; charset=utf-8', body: 'window.remoteScriptRan = true\n' }
  return { type: 'text/html; charset=utf-8', body: '<!doctype html><title>Remote page</title><p>A page on a remote server.</p>\n' }
}

export class RemoteContent {
  readonly hits: RemoteHit[] = []
  private server: Server | null = null
  origin = ''

  async start(host: string): Promise<void> {
    const server = createServer((req, res) => {
      const url = new URL(req.url ?? '/', 'http://remote')
      this.hits.push({
        at: new Date().toISOString(),
        method: req.method ?? 'GET',
        path: url.pathname,
        query: Object.fromEntries(url.searchParams),
        referer: req.headers.referer ?? '',
        userAgent: req.headers['user-agent'] ?? '',
      })
      const status = Number(url.searchParams.get('status') ?? 200)
      const { type, body } = content(url.pathname)
      res.writeHead(status >= 200 && status <= 599 ? status : 200, {
        'Content-Type': type,
        'Cache-Control': 'no-store',
        'Access-Control-Allow-Origin': '*',
      })
      res.end(req.method === 'HEAD' ? undefined : body)
    })
    await new Promise<void>((resolve, reject) => {
      server.once('error', reject)
      server.listen(0, host, () => resolve())
    })
    const address = server.address()
    const port = typeof address === 'object' && address ? address.port : 0
    this.origin = `http://${host.includes(':') ? `[${host}]` : host}:${port}`
    this.server = server
  }

  async close(): Promise<void> {
    const server = this.server
    if (!server) return
    this.server = null
    server.closeAllConnections()
    await new Promise<void>((done) => server.close(() => done()))
  }
}
