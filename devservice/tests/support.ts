// The stand-in's own tests (its settings, demo data and /__dev/ controls): the service started in this
// process on a free port, talked to over real HTTP and WebSocket with the contract suite's client.
import { after, before } from 'node:test'
import type { ServiceSettings } from '../config.ts'
import type { RunningService } from '../main.ts'
import { Api, signIn } from '../../contract/tests/client.ts'
import { startStandIn } from './target.ts'

export { ADMIN, Api, Channel, DEMO, openChannel, signIn, sleep, type Answer, type Frame } from '../../contract/tests/client.ts'

/** One service per test file, with quick simulated synchronisation. */
export function useService(overrides: Partial<ServiceSettings> = {}): { readonly service: RunningService; readonly url: string } {
  const holder = {} as { service: RunningService; url: string }
  before(async () => {
    holder.service = (await startStandIn(overrides)).service
    holder.url = holder.service.url
  })
  after(() => holder.service?.close())
  return holder
}

let userCounter = 0
/** A fresh verified user of one's own with one mailbox, so tests do not disturb each other. */
export async function freshUser(base: string, withMailbox = true): Promise<{ api: Api; email: string; accountId: string }> {
  const n = ++userCounter
  const email = `tester${n}-${Date.now()}@pelimo.test`
  const mailbox = `box${n}-${Date.now()}@pelimo.test`
  const created = await new Api(base).dev('POST', '/users', { email, password: 'correct horse battery', ...(withMailbox ? { mailbox } : {}) })
  if (created.status !== 201) throw new Error(`could not create a user: ${JSON.stringify(created.body)}`)
  const api = await signIn(base, { email, password: 'correct horse battery' })
  return { api, email, accountId: created.body.account?.id ?? '' }
}
