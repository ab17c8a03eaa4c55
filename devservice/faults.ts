// Injected failures for tests: the next N matching requests fail with a status, time out, stall, lag, lose
// their connection, or wait until a test releases them.
import { badRequest } from '../contract/errors.ts'

export const FAULT_MODES = ['status', 'timeout', 'stall', 'delay', 'reset', 'hold'] as const
export type FaultMode = (typeof FAULT_MODES)[number]

export interface Fault {
  id: number
  path: string
  method: string
  remaining: number
  mode: FaultMode
  status: number
  code: string
  message: string
  /** answer with an HTML page instead of the JSON error body */
  html: boolean
  /** how long "delay" lags, and "status" waits before its answer */
  delayMs: number
  /** query parameters the request must carry with these values (e.g. deep=1) */
  query: Record<string, string>
  /** only requests signed in as this user */
  userId: string
  /** mode "hold": carry the request out at once and hold back only its reply */
  holdReply: boolean
}

export interface RequestFacts {
  method: string
  pathname: string
  query: URLSearchParams
  /** the signed-in user of the request, when its token is valid */
  userId: () => string | undefined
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
  take(request: RequestFacts): Fault | null {
    const fault = this.list.find((f) => matches(f, request))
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

function matches(fault: Fault, request: RequestFacts): boolean {
  if (fault.method !== '*' && fault.method !== request.method) return false
  const pathOk = fault.path.endsWith('*') ? request.pathname.startsWith(fault.path.slice(0, -1)) : request.pathname === fault.path
  if (!pathOk) return false
  for (const [key, value] of Object.entries(fault.query)) if (request.query.get(key) !== value) return false
  return !fault.userId || request.userId() === fault.userId
}
