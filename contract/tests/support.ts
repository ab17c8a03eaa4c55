// The contract suite's one service per test file, on the target PELIMO_CONTRACT_TARGET names (see target.ts).
import { after, before } from 'node:test'
import { resolve } from 'node:path'
import { pathToFileURL } from 'node:url'
import { Api, signIn } from './client.ts'
import { ABILITIES, type Ability, type ContractTarget, type Delivered, type Delivery, type RunningTarget, type SentMail } from './target.ts'

export { ADMIN, Api, Channel, DEMO, openChannel, signIn, sleep, type Answer, type Frame } from './client.ts'

const targetPath = process.env.PELIMO_CONTRACT_TARGET || 'devservice/tests/target.ts'
const { target } = (await import(pathToFileURL(resolve(import.meta.dirname, '../..', targetPath)).href)) as { target: ContractTarget }

let running: RunningTarget | null = null
const current = (): RunningTarget => {
  if (!running) throw new Error('the service has not started')
  return running
}

/** One service per test file. */
export function useService(): { readonly url: string } {
  before(async () => {
    running = await target.start()
  })
  after(async () => {
    await running?.close()
    running = null
  })
  return {
    get url() {
      return current().url
    },
  }
}

/** Test options that skip a test (or a group) on a target without these abilities, saying why. */
export function needs(...abilities: Ability[]): { skip: string | false } {
  const missing = abilities.filter((a) => !target.abilities.has(a))
  return { skip: missing.length ? `${target.name} cannot do this: ${missing.map((a) => ABILITIES[a]).join('; ')}` : false }
}

export const createUser: RunningTarget['createUser'] = (user) => current().createUser(user)
export const connectMailbox: RunningTarget['connectMailbox'] = (user, mailbox) => current().connectMailbox(user, mailbox)
export const deliver = (delivery: Delivery): Promise<Delivered> => current().deliver(delivery)
export const outbox = (to: string): Promise<SentMail[]> => current().outbox(to)
export const settled = (): Promise<void> => current().settled()
export const state: RunningTarget['state'] = (email) => current().state(email)

/** The password of every user `freshUser` makes. */
export const PASSWORD = 'correct horse battery'

let userCounter = 0
/** A fresh verified user of one's own with one mailbox, so tests do not disturb each other. */
export async function freshUser(base: string, withMailbox = true): Promise<{ api: Api; email: string; accountId: string }> {
  const n = ++userCounter
  const email = `tester${n}-${Date.now()}@pelimo.test`
  const mailbox = `box${n}-${Date.now()}@pelimo.test`
  const { accountId } = await createUser({ email, password: PASSWORD, ...(withMailbox ? { mailbox } : {}) })
  const api = await signIn(base, { email, password: PASSWORD })
  return { api, email, accountId }
}
