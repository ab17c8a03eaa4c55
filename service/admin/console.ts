// The operators' console: figures, users, one user's detail, the audit trail, mailboxes in error, and
// pausing a mailbox. Who is an operator: users marked so, and the addresses named in the settings
// (PELIMO_ADMIN_EMAILS; marked at start, or on their first visit once their address is confirmed).
import { badRequest, forbidden, notFound } from '../../contract/errors.ts'
import { adminAccountWire, adminEventWire, adminUserWire, iso } from '../../contract/wire.ts'
import type { EventSink } from '../events.ts'
import type { Log } from '../log.ts'
import { accountRecord } from '../mailboxes/mailboxes.ts'
import type { MailboxAccess, SyncEngineControl } from '../mailboxes/ports.ts'
import type { Account, AccountStore } from '../storage/accounts.ts'
import type { AdminStore, AuditRow } from '../storage/admin.ts'
import type { EventLog } from '../storage/events.ts'
import type { User, UserStore } from '../storage/users.ts'
import { sessionRecord } from '../users/users.ts'

/** Mailboxes nobody has looked at for this long are paused (reported with the figures). */
export const INACTIVE_PAUSE_AFTER_HOURS = 336
/** How many of a user's latest events their page shows. */
const USER_EVENTS = 20

const EVENT_ID = /^ev(\d{1,15})$/

export const eventId = (seq: number): string => `ev${String(seq).padStart(8, '0')}`

export function eventRecord(e: AuditRow): Record<string, unknown> {
  return adminEventWire({ ...e, id: eventId(e.seq) })
}

export interface ConsoleDeps {
  admin: AdminStore
  users: UserStore
  accounts: AccountStore
  audit: EventLog
  events: EventSink
  /** how many of the user's devices are registered for push */
  pushDevices: (userId: string) => Promise<number>
  engine: () => SyncEngineControl
  log: Log
  /** a mailbox's access with its stored credentials opened (mailboxes/mailboxes.ts), or null when they do not open */
  mailboxAccess: (account: Account) => Promise<MailboxAccess | null>
  /** addresses that are operators by configuration */
  adminEmails: string[]
  /** when addresses must be confirmed, a named address counts only once it is */
  emailVerification: boolean
  now?: () => number
}

export class AdminConsole {
  private readonly named: Set<string>
  private readonly now: () => number

  constructor(private readonly deps: ConsoleDeps) {
    this.named = new Set(deps.adminEmails)
    this.now = deps.now ?? Date.now
  }

  /** Marks the configured operators that have signed up already. */
  async grantConfigured(): Promise<number> {
    return this.deps.admin.grantAdmin([...this.named])
  }

  async requireAdmin(user: User): Promise<void> {
    if (user.isAdmin) return
    const confirmed = user.emailVerified || !this.deps.emailVerification
    if (!this.named.has(user.email) || !confirmed) throw forbidden()
    await this.deps.admin.grantAdmin([user.email])
    user.isAdmin = true
    this.deps.log.info('admin.granted', { userId: user.id })
  }

  async adminOverview(): Promise<Record<string, unknown>> {
    const at = this.now()
    const { funnel30d, ...overview } = await this.deps.admin.figures(at)
    return {
      generatedAt: new Date(at).toISOString(),
      overview,
      funnel30d,
      policy: { inactivePauseAfterHours: INACTIVE_PAUSE_AFTER_HOURS },
    }
  }

  async adminUsers(q: string, before: number | null, limit: number): Promise<Record<string, unknown>> {
    const rows = await this.deps.admin.users(q, before, limit)
    return { items: rows.map((r) => ({ ...r, lastActiveAt: iso(r.lastActiveAt), createdAt: iso(r.createdAt) })) }
  }

  async adminUser(id: string): Promise<Record<string, unknown>> {
    const user = await this.deps.users.userById(id)
    if (!user) throw notFound('User')
    const [sessions, accounts, events] = await Promise.all([
      this.deps.users.userSessions(id),
      this.deps.accounts.userAccounts(id),
      this.deps.admin.auditEvents({ type: '', userId: id, beforeSeq: null }, USER_EVENTS),
    ])
    const usage = await this.deps.admin.usage(accounts.map((a) => a.id))
    return {
      user: adminUserWire(user),
      sessions: sessions.map((s) => sessionRecord(s)),
      pushDevices: await this.deps.pushDevices(id),
      accounts: accounts.map((a) => adminAccountWire(a, usage.get(a.id) ?? { messages: 0, messagesBytes: 0, bodiesBytes: 0 })),
      events: events.map(eventRecord),
    }
  }

  async adminPause(operator: User, id: string, pause: boolean): Promise<void> {
    const account = await this.deps.accounts.account(id)
    if (!account) throw notFound('Mailbox')
    if (pause) {
      // Stopped first, so no late report of the engine's marks the mailbox running again.
      await this.deps.engine().stop(id)
      const paused = await this.deps.accounts.updateAccount(id, { syncStatus: 'paused', pausedReason: 'admin' })
      await this.deps.audit.audit('sync.paused', account.userId, { accountId: id, reason: 'admin', by: operator.id }, this.now())
      this.deps.log.info('admin.paused', { userId: operator.id, accountId: id })
      if (paused) await this.publish(paused)
      return
    }
    if (account.syncStatus !== 'paused') return
    const resumed = await this.deps.accounts.updateAccount(id, { syncStatus: 'pending', pausedReason: '', syncError: '' })
    await this.deps.audit.audit('sync.resumed', account.userId, { accountId: id, by: operator.id }, this.now())
    this.deps.log.info('admin.resumed', { userId: operator.id, accountId: id })
    if (!resumed) return
    await this.publish(resumed)
    const access = await this.storedAccess(resumed)
    if (access) {
      this.deps.engine().start(access)
      return
    }
    const failed = await this.deps.accounts.updateAccount(id, { syncStatus: 'error', syncError: 'The stored password could not be read. Enter it again.' })
    if (failed) await this.publish(failed)
  }

  async adminEvents(type: string, userId: string, before: string, limit: number): Promise<Record<string, unknown>> {
    let beforeSeq: number | null = null
    if (before) {
      const seq = EVENT_ID.exec(before)
      if (!seq) throw badRequest('before must be the id of an event')
      beforeSeq = Number(seq[1])
    }
    return { items: (await this.deps.admin.auditEvents({ type, userId, beforeSeq }, limit)).map(eventRecord) }
  }

  async adminSyncErrors(): Promise<Record<string, unknown>> {
    return {
      items: (await this.deps.admin.syncErrors()).map((a) => ({
        id: a.id,
        email: a.email,
        provider: a.provider,
        authType: a.authType,
        imap: a.imap,
        syncError: a.syncError,
        lastSyncedAt: iso(a.lastSyncedAt),
      })),
    }
  }

  private async publish(account: Account): Promise<void> {
    await this.deps.events.publish(account.userId, { type: 'account.updated', data: accountRecord(account) })
  }

  private storedAccess(account: Account): Promise<MailboxAccess | null> {
    return this.deps.mailboxAccess(account)
  }
}
