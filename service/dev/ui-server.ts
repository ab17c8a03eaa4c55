// The built UI served on a loopback port of its own, for a browser: the service answers only under
// /api/v1 and lets loopback pages call it, so the page and the service may sit on neighbouring ports.
import { createServer, type Server } from 'node:http'
import { once } from 'node:events'
import { fileURLToPath } from 'node:url'
import { serveUi } from '../../devservice/ui-files.ts'

export const BUILT_UI = fileURLToPath(new URL('../../ui/dist', import.meta.url))

export interface UiServer {
  url: string
  close(): Promise<void>
}

export async function serveBuiltUi(port: number, uiDir = BUILT_UI, host = '127.0.0.1'): Promise<UiServer> {
  const server: Server = createServer((req, res) => {
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      res.writeHead(405, { Allow: 'GET, HEAD' })
      res.end()
      return
    }
    void serveUi(res, uiDir, new URL(req.url ?? '/', 'http://localhost').pathname)
  })
  server.listen(port, host)
  await Promise.race([once(server, 'listening'), once(server, 'error').then(([error]) => Promise.reject(error as Error))])
  const address = server.address()
  const bound = typeof address === 'object' && address ? address.port : port
  return {
    url: `http://${host}:${bound}`,
    close: () =>
      new Promise<void>((done) => {
        server.closeAllConnections()
        server.close(() => done())
      }),
  }
}
