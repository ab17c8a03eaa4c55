// The stand-in as a target of the contract suite (contract/tests/target.ts): started in this process with
// quick simulated synchronisation, and driven through its /__dev/ controls.
import type { ContractTarget, Delivered, RunningTarget, SentMail } from '../../contract/tests/target.ts'
import { Api, DEMO, signIn } from '../../contract/tests/client.ts'
import type { ServiceSettings } from '../config.ts'
import { startService } from '../main.ts'

/** Calls a control and answers its body; anything but the expected status is a failure of the test. */
async function control(url: string, method: string, path: string, body?: unknown, expected = 200): Promise<any> {
  const reply = await new Api(url).dev(method, path, body)
  if (reply.status !== expected) throw new Error(`${method} /__dev${path} answered ${reply.status}: ${JSON.stringify(reply.body)}`)
  return reply.body
}

export async function startStandIn(overrides: Partial<ServiceSettings> = {}): Promise<RunningTarget & { service: Awaited<ReturnType<typeof startService>> }> {
  const service = await startService({ host: '127.0.0.1', port: 0, devControls: true, syncDelayMs: 30, seed: 1, size: 0, demoPassword: DEMO.password, publicOrigin: '', ...overrides })
  const url = service.url
  return {
    service,
    url,
    async createUser(user) {
      const body = await control(url, 'POST', '/users', user, 201)
      return { userId: body.user.id as string, accountId: (body.account?.id as string | undefined) ?? '' }
    },
    async connectMailbox(user, mailbox) {
      const api = await signIn(url, user)
      const reply = await api.post('/mail/accounts', { email: mailbox, password: 'secret password' })
      if (reply.status !== 201) throw new Error(`connecting ${mailbox} answered ${reply.status}: ${JSON.stringify(reply.body)}`)
      return reply.body.id as string
    },
    deliver: async (delivery) => (await control(url, 'POST', '/deliver', delivery, 201)) as Delivered,
    outbox: async (to) => (await control(url, 'GET', `/outbox?to=${encodeURIComponent(to)}`)).items as SentMail[],
    async settled() {
      const body = await control(url, 'GET', '/settled?wait=1')
      if (!body.settled) throw new Error(`the service did not settle: ${JSON.stringify(body)}`)
    },
    state: (email) => control(url, 'GET', `/state?user=${encodeURIComponent(email)}`),
    close: () => service.close(),
  }
}

export const target: ContractTarget = {
  name: 'the stand-in',
  abilities: new Set(['demoData', 'syncStates', 'faults', 'channelControls', 'simulatedServers', 'oauthConsent', 'operators']),
  start: () => startStandIn(),
}
