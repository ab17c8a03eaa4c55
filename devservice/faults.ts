// Injected failures for tests: the next N requests to a path fail with a status, time out, stall or lag.
import { badRequest } from './errors.ts'

export interface Fault {
  id: number
  path: string
  method: string
  remaining: number
  mode: 'status' | 'timeout' | 'stall' | 'delay'
  status: number
  code: string
  message: string
  /** answer with an HTML page instead of the JSON error body */
  html: boolean
  delayMs: number
}

export class Faults {
  private list: Fault[] = []
  private nextId = 1

  add(input: Omit<Fault, 'id'>): Fault {
    const path = input.path.startsWith('/api/') ? input.path : `/api/v1${input.path.startsWith('/') ? '' : '/'}${input.path}`
    if (input.remaining < 1) throw badRequest('count must be at least 1')
    const fault = { ...input, path, id: this.nextId++ }
    this.list.push(fault)
    return fault
  }

  /** The fault the request meets, if any; each use counts down. */
  take(method: string, pathname: string): Fault | null {
    const fault = this.list.find(
      (f) => (f.method === '*' || f.method === method) && (f.path.endsWith('*') ? pathname.startsWith(f.path.slice(0, -1)) : pathname === f.path),
    )
    if (!fault) return null
    if (--fault.remaining <= 0) this.list = this.list.filter((f) => f !== fault)
    return fault
  }

  all(): Fault[] {
    return [...this.list]
  }

  clear(): void {
    this.list = []
  }
}
