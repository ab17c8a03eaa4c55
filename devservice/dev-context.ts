// What every group of test controls under /__dev/ works on, and how a control names a user. Its own
// module, so the groups (dev-controls.ts, dev-mail-controls.ts, dev-request-controls.ts) need not import
// each other.
import type { JsonObject } from '../contract/body.ts'
import { notFound } from '../contract/errors.ts'
import type { Faults } from './faults.ts'
import type { HeldRequests } from './held.ts'
import type { StandInRealtime } from './realtime.ts'
import type { User } from './records.ts'
import type { RemoteContent } from './remote.ts'
import type { ServiceState } from './state.ts'

export interface DevControlsContext {
  state: ServiceState
  realtime: StandInRealtime
  faults: Faults
  held: HeldRequests
  /** API requests being carried out right now */
  inFlight: () => number
  remote: RemoteContent
  reseed: () => Promise<void>
}

/** The user a control names by `userId` or by `user` (the sign-in address); undefined when it names none. */
export function namedUser(state: ServiceState, body: JsonObject | URLSearchParams): User | undefined {
  const get = (key: string) => (body instanceof URLSearchParams ? body.get(key) ?? undefined : typeof body[key] === 'string' ? (body[key] as string) : undefined)
  const id = get('userId')
  const email = get('user')
  if (id === undefined && email === undefined) return undefined
  const user = id !== undefined ? state.users.get(id) : state.userByEmail(email!)
  if (!user) throw notFound('User')
  return user
}

