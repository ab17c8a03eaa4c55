// Requests a test holds back (fault mode "hold") until it releases them: then each is carried out as if it
// had just arrived, or fails. Tests use this to let a reply arrive after a later action.

export interface Release {
  action: 'apply' | 'fail'
  status: number
  code: string
  message: string
  /** fail by cutting the connection, which a client reports as a network failure */
  network: boolean
}

export interface HeldInfo {
  id: number
  faultId: number
  method: string
  path: string
  query: Record<string, string>
  userId: string
  /** the request was carried out already; only its reply waits */
  replyOnly: boolean
  since: string
}

interface Held {
  info: HeldInfo
  release: (outcome: Release) => void
}

export class HeldRequests {
  private readonly items = new Map<number, Held>()
  private nextId = 1

  /** Holds a request until `release`; resolves null when the client gave up first. */
  hold(info: Omit<HeldInfo, 'id' | 'since'>, closed: (listener: () => void) => void): Promise<Release | null> {
    const id = this.nextId++
    return new Promise((resolve) => {
      this.items.set(id, { info: { ...info, id, since: new Date().toISOString() }, release: resolve })
      closed(() => {
        if (this.items.delete(id)) resolve(null)
      })
    })
  }

  /** Releases the held requests chosen by id or by fault (all when neither is given); answers how many. */
  release(filter: { id?: number; faultId?: number }, outcome: Release): number {
    let count = 0
    for (const [id, held] of [...this.items]) {
      if (filter.id !== undefined && id !== filter.id) continue
      if (filter.faultId !== undefined && held.info.faultId !== filter.faultId) continue
      this.items.delete(id)
      held.release(outcome)
      count++
    }
    return count
  }

  list(): HeldInfo[] {
    return [...this.items.values()].map((h) => h.info)
  }

  get size(): number {
    return this.items.size
  }
}

/** Resolves true once `ready()` holds, false after `timeoutMs`; checks often, so tests wait on the state
 * itself rather than on a guessed delay. */
export function waitUntil(ready: () => boolean, timeoutMs: number): Promise<boolean> {
  if (ready()) return Promise.resolve(true)
  return new Promise((resolve) => {
    const started = Date.now()
    const timer = setInterval(() => {
      if (ready()) {
        clearInterval(timer)
        resolve(true)
      } else if (Date.now() - started >= timeoutMs) {
        clearInterval(timer)
        resolve(false)
      }
    }, 5)
  })
}
