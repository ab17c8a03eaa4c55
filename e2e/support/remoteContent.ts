// The local service's remote content server (a stranger's web server as mail reaches it): its
// origin and the log of every request it received.
import type { RunningService } from './service.ts'

export interface RemoteHit {
  method: string
  path: string
  query: string
  referer: string | null
}

export interface RemoteContent {
  origin: string
  hits: () => Promise<RemoteHit[]>
  clear: () => Promise<void>
  /** Resolves with the first request whose path starts with `prefix`, once it has arrived. */
  waitFor: (prefix: string, timeoutMs?: number) => Promise<RemoteHit>
}

export async function remoteContent(service: RunningService): Promise<RemoteContent> {
  const log = () => service.control<{ origin: string; hits: RemoteHit[] }>('GET', '/remote')
  const { origin } = await log()
  const hits = async () =>
    (await log()).hits.map((hit) => ({ ...hit, referer: hit.referer === undefined || hit.referer === '' ? null : hit.referer }))
  return {
    origin,
    hits,
    clear: () => service.control('DELETE', '/remote'),
    waitFor: async (prefix, timeoutMs = 10_000) => {
      const deadline = Date.now() + timeoutMs
      for (;;) {
        const hit = (await hits()).find((entry) => entry.path.startsWith(prefix))
        if (hit) return hit
        if (Date.now() > deadline) throw new Error(`no request for ${prefix} reached the remote server`)
        await new Promise((resolve) => setTimeout(resolve, 50))
      }
    },
  }
}
