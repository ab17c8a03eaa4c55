// Local stand-in for the Pelimo service: serves the built UI at its own origin and the API under /api/v1.
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http'
import { readFile, stat } from 'node:fs/promises'
import { extname, join, normalize, resolve, sep } from 'node:path'
import { fileURLToPath } from 'node:url'

export interface ServiceOptions {
  host: string
  port: number
  uiDir: string
}

const CONTENT_TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.webmanifest': 'application/manifest+json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain; charset=utf-8',
}

function sendJson(res: ServerResponse, status: number, body: unknown): void {
  const text = JSON.stringify(body)
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) })
  res.end(text)
}

function sendError(res: ServerResponse, status: number, code: string, message: string): void {
  sendJson(res, status, { error: { code, message } })
}

function handleApi(req: IncomingMessage, res: ServerResponse, path: string): void {
  if (path === '/me' && req.method === 'GET') {
    sendError(res, 401, 'unauthorized', 'Sign in first')
    return
  }
  sendError(res, 404, 'not_found', `No such operation: ${req.method} ${path}`)
}

async function serveUi(res: ServerResponse, uiDir: string, pathname: string): Promise<void> {
  const root = resolve(uiDir)
  const wanted = resolve(join(root, normalize(decodeURIComponent(pathname))))
  let file = wanted.startsWith(root + sep) ? wanted : join(root, 'index.html')
  try {
    if (!(await stat(file)).isFile()) file = join(root, 'index.html')
  } catch {
    // Unknown paths are client-side routes: the start page handles them.
    file = join(root, 'index.html')
  }
  try {
    const data = await readFile(file)
    const hashed = file.includes(`${sep}assets${sep}`)
    res.writeHead(200, {
      'Content-Type': CONTENT_TYPES[extname(file)] ?? 'application/octet-stream',
      'Cache-Control': hashed ? 'public, max-age=31536000, immutable' : 'no-cache',
    })
    res.end(data)
  } catch {
    res.writeHead(503, { 'Content-Type': 'text/plain; charset=utf-8' })
    res.end('The UI is not built yet: run the build first.\n')
  }
}

export function startService(options: ServiceOptions): Promise<{ url: string; close: () => Promise<void> }> {
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://localhost')
    if (url.pathname.startsWith('/api/v1/') || url.pathname === '/api/v1') {
      handleApi(req, res, url.pathname.slice('/api/v1'.length) || '/')
      return
    }
    void serveUi(res, options.uiDir, url.pathname)
  })
  return new Promise((resolvePromise, reject) => {
    server.once('error', reject)
    server.listen(options.port, options.host, () => {
      const address = server.address()
      const port = typeof address === 'object' && address ? address.port : options.port
      resolvePromise({
        url: `http://${options.host}:${port}`,
        close: () => new Promise<void>((done) => server.close(() => done())),
      })
    })
  })
}

const isMain = process.argv[1] !== undefined && resolve(process.argv[1]) === fileURLToPath(import.meta.url)
if (isMain) {
  const host = process.env.PELIMO_HOST ?? '127.0.0.1'
  const port = Number(process.env.PELIMO_PORT ?? '8787')
  const uiDir = process.env.PELIMO_UI_DIR ?? fileURLToPath(new URL('../ui/dist', import.meta.url))
  const { url } = await startService({ host, port, uiDir })
  console.log(`Pelimo local service: ${url}`)
}
