// Test controls on the state: mailbox sync states, the clock, raw folder trees and a dump of one user's
// state; the top of the state model, `ServiceState`.
import { badRequest, notFound } from '../../contract/errors.ts'
import type { ContractBackend } from '../../contract/backend.ts'
import type { FolderRole } from '../../contract/records.ts'
import type { Account, Folder, Session, User } from '../records.ts'
import { INACTIVE_PAUSE_AFTER_HOURS } from './types.ts'
import { AdminState } from './admin.ts'

/** A folder exactly as a mail server might list it. */
export interface RawFolder {
  name: string
  delimiter?: string
  displayName?: string
  role?: FolderRole
  selectable?: boolean
  sortOrder?: number
}

export class ServiceState extends AdminState implements ContractBackend<User, Session> {
  setSyncState(id: string, syncStatus: Account['syncStatus'], syncError: string, pausedReason: Account['pausedReason']): Record<string, unknown> {
    const account = this.accounts.get(id)
    if (!account) throw notFound('Mailbox')
    account.syncStatus = syncStatus
    account.syncError = syncStatus === 'error' ? syncError || 'AUTHENTICATIONFAILED: Invalid credentials (Failure)' : ''
    account.pausedReason = syncStatus === 'paused' ? pausedReason || 'inactive' : ''
    if (syncStatus === 'error') this.refusedCredentials.add(id)
    else this.refusedCredentials.delete(id)
    if (syncStatus === 'idle') account.lastSyncedAt = this.now()
    this.publishAccount(account)
    return this.accountRecord(account)
  }

  /** Sets the clock to `at` (a jump: nothing happens because of it), or lets `advanceMs` pass, after which
   * what the passing time decides happens (the inactivity pause). */
  moveClock(change: { at?: number; advanceMs?: number; real?: boolean }): number {
    if (change.real) this.clockOffset = 0
    if (change.at !== undefined) this.clockOffset += change.at - this.now()
    if (change.advanceMs !== undefined) {
      this.clockOffset += change.advanceMs
      this.pauseInactive()
    }
    return this.now()
  }

  /** Mailboxes of users who have not been seen for the policy's hours stop synchronising until resumed. */
  pauseInactive(): void {
    const limit = this.now() - INACTIVE_PAUSE_AFTER_HOURS * 3600_000
    for (const account of this.accounts.values()) {
      const user = this.users.get(account.userId)
      if (!user || user.lastActiveAt === null || user.lastActiveAt >= limit || account.syncStatus === 'paused') continue
      account.syncStatus = 'paused'
      account.pausedReason = 'inactive'
      account.syncError = ''
      this.runningSyncs.delete(account.id)
      this.logEvent('sync.paused', user.id, { accountId: account.id, reason: 'inactive' })
      this.publishAccount(account)
    }
  }

  /** Adds folders with names, delimiters, roles and flags as given (no checks a client would get), or
   * replaces the mailbox's whole tree with them; announces the new tree. */
  addRawFolders(accountId: string, specs: RawFolder[], replace: boolean): Folder[] {
    const account = this.accounts.get(accountId)
    if (!account) throw notFound('Mailbox')
    if (!specs.length) throw badRequest('folders must not be empty')
    if (replace) {
      const ids: string[] = []
      for (const folder of this.accountFolders(account.id)) {
        for (const message of [...folder.messages]) {
          ids.push(message.id)
          this.forget(message)
        }
        this.folders.delete(folder.id)
      }
      if (ids.length) this.emit(account.userId, 'messages.deleted', { ids })
    }
    const added = specs.map((spec) => {
      const delimiter = spec.delimiter ?? '/'
      return this.addFolder({
        accountId: account.id,
        name: spec.name,
        delimiter,
        displayName: spec.displayName ?? (spec.name.split(delimiter || '/').pop() || spec.name),
        role: spec.role ?? '',
        selectable: spec.selectable ?? true,
        sortOrder: spec.sortOrder ?? 100,
        lastSyncedAt: this.now(),
      })
    })
    this.publishFolders(account)
    return added
  }

  /** One user's whole mail state, for comparing with what a client built from pages and events. */
  dump(user: User): Record<string, unknown> {
    const accounts = this.userAccounts(user)
    const folders = accounts.flatMap((a) => this.accountFolders(a.id))
    const messageRow = (m: Folder['messages'][number], onServerOnly: boolean) => ({
      id: m.id,
      accountId: m.accountId,
      folderId: m.folderId,
      threadId: m.threadId,
      date: new Date(m.date).toISOString(),
      subject: m.subject,
      seen: m.seen,
      flagged: m.flagged,
      answered: m.answered,
      draftId: m.draftId,
      serverOnly: onServerOnly,
    })
    return {
      user: { id: user.id, email: user.email },
      accounts: accounts.map((a) => this.accountRecord(a)),
      folders: folders.map((f) => ({
        ...this.folderRecord(f),
        total: f.messages.length + f.serverOnly.length,
        held: f.messages.length,
        serverOnly: f.serverOnly.length,
      })),
      // Newest first, in the service's one order, folder by folder.
      messages: folders.flatMap((f) => [...f.messages.map((m) => messageRow(m, false)), ...f.serverOnly.map((m) => messageRow(m, true))]),
      drafts: [...this.drafts.values()].filter((d) => d.userId === user.id).map((d) => ({ ...this.draftRecord(d), messageId: d.messageId })),
    }
  }
}
