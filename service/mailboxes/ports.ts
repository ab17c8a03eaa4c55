// What the mailbox use cases need of the IMAP side: a login check, and a synchronisation engine that
// reports each mailbox's state back through `SyncStatusPort`.
export interface MailboxAccess {
  accountId: string
  userId: string
  email: string
  imap: { host: string; port: number; security: 'tls' | 'starttls' | 'none'; username: string }
  /** decrypted, held only in memory, never logged; '' for a mailbox signed in through OAuth */
  password: string
  /** for a mailbox signed in through OAuth: its access tokens */
  oauth?: AccessTokens
}

/** A mailbox's OAuth access tokens; both throw when only the user signing in again can help. */
export interface AccessTokens {
  /** a token good for at least another minute */
  token(): Promise<string>
  /** a new token, after a server refused the last one */
  refresh(): Promise<string>
}

/** Checks that the server can be reached and accepts the login; otherwise throws
 * ApiError(422, 'connection_failed', <the server's own words>). */
export type ProbeImap = (access: MailboxAccess) => Promise<void>

export interface SyncEngineControl {
  /** connect, sync, stay current (idempotent per account) */
  start(access: MailboxAccess): void
  syncNow(accountId: string): void
  /** before an account is removed or paused */
  stop(accountId: string): Promise<void>
  close(): Promise<void>
}

export interface SyncState {
  syncStatus: 'syncing' | 'idle' | 'error'
  syncError?: string
  lastSyncedAt?: number
}

export interface SyncStatusPort {
  syncStatus(accountId: string, state: SyncState): Promise<void>
}
