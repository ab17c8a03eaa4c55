// Operator figures: the overview, users, events, sync errors, and pausing mailboxes.
import { badRequest, forbidden, notFound } from '../../contract/errors.ts'
import { adminAccountWire, adminEventWire, adminUserWire } from '../../contract/wire.ts'
import type { Account, ServiceEvent, User } from '../records.ts'
import { DAY_MS, INACTIVE_PAUSE_AFTER_HOURS, iso } from './types.ts'
import { DraftsState } from './drafts.ts'

export abstract class AdminState extends DraftsState {
  // ---- administration -----------------------------------------------------------------------------

  requireAdmin(user: User): void {
    if (!user.isAdmin) throw forbidden()
  }

  protected usage(account: Account): { messages: number; messagesBytes: number; bodiesBytes: number } {
    let messages = 0
    let messagesBytes = 0
    let bodiesBytes = 0
    for (const folder of this.accountFolders(account.id)) {
      for (const m of folder.messages) {
        messages++
        messagesBytes += 400 + m.subject.length + m.snippet.length
        bodiesBytes += m.size
      }
    }
    return { messages, messagesBytes, bodiesBytes }
  }

  adminOverview(): Record<string, unknown> {
    const at = this.now()
    const users = [...this.users.values()]
    const accounts = [...this.accounts.values()]
    const activeSince = (ms: number) => users.filter((u) => u.lastActiveAt !== null && u.lastActiveAt >= at - ms).length
    const pausedByReason: Record<string, number> = {}
    const byProvider: Record<string, number> = {}
    for (const a of accounts) {
      if (a.syncStatus === 'paused') pausedByReason[a.pausedReason || 'admin'] = (pausedByReason[a.pausedReason || 'admin'] ?? 0) + 1
      const provider = a.provider === 'custom' ? '' : a.provider
      byProvider[provider] = (byProvider[provider] ?? 0) + 1
    }
    let messages = 0
    let messagesBytes = 0
    let bodiesBytes = 0
    for (const a of accounts) {
      const u = this.usage(a)
      messages += u.messages
      messagesBytes += u.messagesBytes
      bodiesBytes += u.bodiesBytes
    }
    const signups = new Map<string, number>()
    for (const u of users) {
      if (u.createdAt < at - 30 * DAY_MS) continue
      const day = new Date(u.createdAt).toISOString().slice(0, 10)
      signups.set(day, (signups.get(day) ?? 0) + 1)
    }
    const funnel: Record<string, number> = {}
    for (const e of this.events) if (e.createdAt >= at - 30 * DAY_MS) funnel[e.type] = (funnel[e.type] ?? 0) + 1
    return {
      generatedAt: new Date(at).toISOString(),
      overview: {
        users: {
          total: users.length,
          verified: users.filter((u) => u.emailVerified).length,
          new30d: users.filter((u) => u.createdAt >= at - 30 * DAY_MS).length,
          active1d: activeSince(DAY_MS),
          active7d: activeSince(7 * DAY_MS),
          active30d: activeSince(30 * DAY_MS),
        },
        accounts: {
          total: accounts.length,
          running: accounts.filter((a) => a.syncStatus !== 'paused' && a.syncStatus !== 'error').length,
          errors: accounts.filter((a) => a.syncStatus === 'error').length,
          pausedByReason,
          byProvider,
        },
        storage: {
          databaseBytes: messagesBytes + bodiesBytes + users.length * 2048 + this.events.length * 256,
          messages,
          messagesBytes,
          bodies: messages,
          bodiesBytes,
        },
        signupsByDay: [...signups].sort(([a], [b]) => a.localeCompare(b)).map(([day, count]) => ({ day, count })),
      },
      funnel30d: funnel,
      policy: { inactivePauseAfterHours: INACTIVE_PAUSE_AFTER_HOURS },
    }
  }

  adminUsers(q: string, before: number | null, limit: number): Record<string, unknown> {
    const needle = q.trim().toLowerCase()
    const items = [...this.users.values()]
      .filter((u) => (before === null || u.createdAt < before) && (!needle || u.email.includes(needle) || u.displayName.toLowerCase().includes(needle)))
      .sort((a, b) => b.createdAt - a.createdAt)
      .slice(0, limit)
      .map((u) => {
        const accounts = this.userAccounts(u)
        return {
          id: u.id,
          email: u.email,
          displayName: u.displayName,
          emailVerified: u.emailVerified,
          isAdmin: u.isAdmin,
          accounts: accounts.length,
          paused: accounts.filter((a) => a.syncStatus === 'paused').length,
          syncErrors: accounts.filter((a) => a.syncStatus === 'error').length,
          sessions: [...this.sessions.values()].filter((s) => s.userId === u.id).length,
          lastActiveAt: iso(u.lastActiveAt),
          createdAt: iso(u.createdAt),
        }
      })
    return { items }
  }

  protected adminAccountRow(a: Account): Record<string, unknown> {
    return adminAccountWire(a, this.usage(a))
  }

  eventRecord(e: ServiceEvent): Record<string, unknown> {
    return adminEventWire(e)
  }

  adminUser(id: string): Record<string, unknown> {
    const user = this.users.get(id)
    if (!user) throw notFound('User')
    return {
      user: adminUserWire(user),
      sessions: [...this.sessions.values()].filter((s) => s.userId === id).map((s) => this.sessionRecord(s)),
      pushDevices: this.pushSubscriptions.filter((s) => s.userId === id).length,
      accounts: this.userAccounts(user).map((a) => this.adminAccountRow(a)),
      events: this.events.filter((e) => e.userId === id).slice(-20).reverse().map((e) => this.eventRecord(e)),
    }
  }

  adminPause(operator: User, id: string, pause: boolean): void {
    const account = this.accounts.get(id)
    if (!account) throw notFound('Mailbox')
    if (pause) {
      account.syncStatus = 'paused'
      account.pausedReason = 'admin'
      this.logEvent('sync.paused', account.userId, { accountId: id, reason: 'admin', by: operator.id })
      this.publishAccount(account)
    } else {
      if (account.syncStatus !== 'paused') return
      this.logEvent('sync.resumed', account.userId, { accountId: id, by: operator.id })
      this.startSync(account)
    }
  }

  adminEvents(type: string, userId: string, before: string, limit: number): Record<string, unknown> {
    let end = this.events.length
    if (before) {
      const seq = /^ev(\d{8})$/.exec(before)
      if (!seq) throw badRequest('before must be the id of an event')
      end = Math.min(end, Number(seq[1]) - 1)
    }
    const items: Record<string, unknown>[] = []
    for (let i = end - 1; i >= 0 && items.length < limit; i--) {
      const e = this.events[i]!
      if ((type && e.type !== type) || (userId && e.userId !== userId)) continue
      items.push(this.eventRecord(e))
    }
    return { items }
  }

  adminSyncErrors(): Record<string, unknown> {
    return {
      items: [...this.accounts.values()]
        .filter((a) => a.syncStatus === 'error')
        .map((a) => ({
          id: a.id,
          email: a.email,
          provider: a.provider,
          authType: a.authType,
          imap: { host: a.imap.host },
          syncError: a.syncError,
          lastSyncedAt: iso(a.lastSyncedAt),
        })),
    }
  }
}
