// What the contract tests need of a service beyond its public API, so one suite runs against the
// stand-in (devservice/tests/target.ts) and the real service alike. A target module exports `target: ContractTarget`;
// the suite loads the one named by PELIMO_CONTRACT_TARGET (a path from the repository root, the stand-in's
// by default).
//
// A target starts one service per test file on a free loopback port and offers:
// - `createUser`: a user with a confirmed address (unless `verified: false`) and, when `mailbox` is
//   given, one mailbox of that address, connected and with its standard folders (inbox, sent, drafts,
//   archive, junk, trash);
// - `connectMailbox`: one more such mailbox for a user;
// - `deliver`: new mail into one of a user's mailboxes, as if it had just arrived on the mail server;
// - `outbox`: the e-mails the service itself sent to an address (confirmation codes, reset links, and
//   the messages users sent), newest last;
// - `settled`: resolves once no synchronisation or request is under way;
// - `state`: the service's own view of one user's mailboxes, folders and messages.
// Tests that need more than that (the stand-in's seeded demo users, its clock, injected faults, mailbox
// states set at will, its simulated mail servers and OAuth providers) name the ability with `needs()`
// and are skipped, with the reason, on a target that lacks it.
import type { Address, FolderRole } from '../records.ts'

export type Ability = keyof typeof ABILITIES

/** Abilities only some targets have, and what a test that needs one is skipped for. */
export const ABILITIES = {
  demoData: 'uses the seeded demo and operator users and their mail',
  syncStates: 'puts a mailbox into any synchronisation state at will',
  faults: 'injects faults and delays into requests',
  channelControls: 'cuts the realtime channel from the service side',
  simulatedServers: 'relies on the simulated mail servers (autoconfig of any domain, refused logins, server-only mail)',
  oauthConsent: "uses the OAuth providers' consent pages played by the service",
  operators: 'makes operator users, who pause and resume mailboxes from the administration console',
} as const

export interface NewUser {
  email: string
  password: string
  displayName?: string
  /** the address is confirmed (true) */
  verified?: boolean
  admin?: boolean
  /** the address of one mailbox to connect */
  mailbox?: string
}

export interface Delivery {
  /** the mailbox that receives the mail */
  accountId: string
  /** a folder of that mailbox, or the folder of a role ("inbox") */
  folderId?: string
  role?: Exclude<FolderRole, ''>
  from?: Address
  to?: Address[]
  cc?: Address[]
  replyTo?: Address[]
  subject?: string
  text?: string
  html?: string
  seen?: boolean
  flagged?: boolean
  answered?: boolean
  /** join the conversation of this thread id */
  threadId?: string
  /** ISO date ("now") */
  date?: string
  /** counts as new mail for notifications and push (true) */
  notify?: boolean
  /** that many messages (1), message i one minute older than message i - 1, or all at `date` with `sameDate` */
  count?: number
  sameDate?: boolean
  attachments?: { filename: string; contentType?: string; content?: string; base64?: string; size?: number; inline?: boolean; contentId?: string }[]
}

export interface Delivered {
  /** the message summary (as a page lists it) of the last message */
  message: Record<string, any>
  /** every created message id, in order */
  ids: string[]
  threadIds: string[]
}

export interface SentMail {
  kind: 'verification' | 'reset' | 'message'
  to: string
  subject: string
  text: string
  /** the six-digit code of a confirmation mail */
  code: string
  /** the link a confirmation or reset mail carries */
  link: string
}

export interface RunningTarget {
  /** the service's origin, e.g. http://127.0.0.1:40123 */
  url: string
  createUser(user: NewUser): Promise<{ userId: string; accountId: string }>
  /** Connects one more mailbox of this address, with its standard folders, to a user; answers its id. */
  connectMailbox(user: { email: string; password: string }, mailbox: string): Promise<string>
  deliver(delivery: Delivery): Promise<Delivered>
  outbox(to: string): Promise<SentMail[]>
  settled(): Promise<void>
  /** `accounts`, `folders` and `messages` (id, accountId, folderId, threadId, date, subject, seen, flagged, answered) */
  state(email: string): Promise<{ accounts: any[]; folders: any[]; messages: any[] }>
  close(): Promise<void>
}

export interface ContractTarget {
  name: string
  abilities: ReadonlySet<Ability>
  start(): Promise<RunningTarget>
}
