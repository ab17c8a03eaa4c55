// A stranger's host as a resource hint sees it: a TCP listener on its own loopback address that
// counts the connections made to it. A preconnect opens a connection without sending a request,
// so the remote content server's request log cannot see it; this can.
import { createServer, type Server } from 'node:net'

export interface HintListener {
  /** "http://127.0.0.x:port", the origin a hint in a body names. */
  origin: string
  connections: () => number
  close: () => Promise<void>
}

export async function hintListener(address = '127.0.0.9'): Promise<HintListener> {
  let connections = 0
  const server: Server = createServer((socket) => {
    connections += 1
    socket.destroy()
  })
  await new Promise<void>((resolve, reject) => {
    server.once('error', reject)
    server.listen(0, address, () => resolve())
  })
  const bound = server.address()
  if (bound === null || typeof bound === 'string') throw new Error('the hint listener has no port')
  return {
    origin: `http://${address}:${bound.port}`,
    connections: () => connections,
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  }
}

/** A body whose only way out is a frame written into an attribute, holding resource hints. */
export function nestedHintsBody(origin: string, then: string): string {
  const host = new URL(origin).host
  return (
    `<p>Hints</p><iframe hidden srcdoc="&lt;link rel=preconnect href=${origin}/&gt;` +
    `&lt;link rel=dns-prefetch href=//${host}&gt;&lt;link rel=preload as=image href=${origin}/img/preload.png&gt;"></iframe>` +
    // An image of the body itself, last: once it has arrived the whole document has been read.
    `<img src="${then}">`
  )
}
