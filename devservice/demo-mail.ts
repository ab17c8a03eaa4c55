// New mail now and then while the demo runs, so a newcomer sees the list, the counts and the
// notifications change as they would with a real mailbox.
import type { Address } from '../contract/records.ts'
import { PEOPLE, PERSONAL, WORK } from './seed-content.ts'
import { DEMO_EMAIL } from './seed.ts'
import type { ServiceState } from './state.ts'

const ARRIVALS: { from: Address; subject: string; text: string; personal?: boolean }[] = [
  { from: PEOPLE.priya, subject: 'Quick sync before the launch?', text: 'Do you have ten minutes this afternoon? I would like to go through the open items once more.\n\nPriya' },
  { from: PEOPLE.ci, subject: '[northwind/atlas] Build #5402 passed on main', text: 'All 1,284 tests passed in 6 min 12 s.\n\nLogs: https://forge.test/northwind/atlas/builds/5402' },
  { from: PEOPLE.mama, subject: 'Ты не забыл?', text: 'Саша, не забудь позвонить бабушке, у неё сегодня день рождения!\n\nМама', personal: true },
  { from: PEOPLE.emily, subject: 'Signed contract attached', text: 'Dear Alex,\n\nplease find the countersigned contract in the shared folder.\n\nBest regards,\nEmily' },
  { from: PEOPLE.parcel, subject: 'Your parcel has been delivered', text: 'Your parcel was left at the front door at 14:02.', personal: true },
  { from: PEOPLE.tom, subject: 'Coffee?', text: 'Heading to the kitchen, want one?\n\nTom' },
]

/** Delivers one of a few believable messages to the demo user every `seconds`; returns the stopper. */
export function startDemoMail(state: ServiceState, seconds: number): () => void {
  let next = 0
  const timer = setInterval(() => {
    const demo = state.userByEmail(DEMO_EMAIL)
    if (!demo) return
    const arrival = ARRIVALS[next++ % ARRIVALS.length]!
    const address = arrival.personal ? PERSONAL.email : WORK.email
    const account = state.userAccounts(demo).find((a) => a.email === address)
    const inbox = account && state.roleFolder(account.id, 'inbox')
    if (!account || !inbox) return
    state.deliver(inbox, state.composeMessage(account, { from: arrival.from, subject: arrival.subject, text: arrival.text }), true)
  }, seconds * 1000)
  timer.unref()
  return () => clearInterval(timer)
}
