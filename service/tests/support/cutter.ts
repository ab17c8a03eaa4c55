// A loopback TCP relay that drops the first connection once the server has sent `cutAfter` bytes
// through it: a server or network failing in the middle of a fetch. Later connections pass untouched.
import { once } from 'node:events'
import { createConnection, createServer, type Socket } from 'node:net'
import { holdOpen } from '../../../e2e/support/openResources.ts'

export interface Cutter {
  port: number
  /** How many connections were cut so far. */
  cuts(): number
  close(): Promise<void>
}

export async function startCutter(target: { host: string; port: number }, cutAfter: number): Promise<Cutter> {
  let cut = 0
  let first = true
  const sockets = new Set<Socket>()
  const server = createServer((client) => {
    const upstream = createConnection({ host: target.host, port: target.port })
    sockets.add(client).add(upstream)
    const cutThis = first
    first = false
    let sent = 0
    upstream.on('data', (chunk: Buffer) => {
      sent += chunk.length
      if (cutThis && sent > cutAfter) {
        cut++
        client.destroy()
        upstream.destroy()
        return
      }
      client.write(chunk)
    })
    client.on('data', (chunk: Buffer) => upstream.write(chunk))
    for (const [a, b] of [[client, upstream], [upstream, client]] as const) {
      a.on('error', () => b.destroy())
      a.on('close', () => {
        sockets.delete(a)
        b.destroy()
      })
    }
  })
  server.listen(0, '127.0.0.1')
  await once(server, 'listening')
  const release = holdOpen('IMAP cutter')
  const address = server.address()
  return {
    port: typeof address === 'object' && address ? address.port : 0,
    cuts: () => cut,
    async close() {
      for (const socket of sockets) socket.destroy()
      server.close()
      await once(server, 'close')
      release()
    },
  }
}
