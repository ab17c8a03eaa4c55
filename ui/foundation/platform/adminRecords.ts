// Replies of the administration endpoints, as the console reads them.
import type { PausedReason, SyncStatus, Timestamp } from './records'

export interface AdminOverviewReply {
  generatedAt: Timestamp
  overview: {
    users: {
      total: number
      verified: number
      new30d: number
      active1d: number
      active7d: number
      active30d: number
    }
    accounts: {
      total: number
      running: number
      errors: number
      /** Paused mailboxes per reason; absent means none. */
      pausedByReason?: Record<string, number>
      /** Mailboxes per provider key; the empty key stands for custom servers. Absent means none. */
      byProvider?: Record<string, number>
    }
    storage: {
      databaseBytes: number
      messages: number
      messagesBytes: number
      bodies: number
      bodiesBytes: number
    }
    /** Sign-ups per calendar day (year-month-day); missing days count as 0. */
    signupsByDay: Array<{ day: string; count: number }>
  }
  /** Event counts of the last 30 days by event type. */
  funnel30d: Record<string, number>
  policy: {
    inactivePauseAfterHours: number
  }
}

export interface AdminUserSummary {
  id: string
  email: string
  displayName: string
  emailVerified: boolean
  accounts: number
  paused: number
  syncErrors: number
  sessions: number
  lastActiveAt?: Timestamp | null
  /** Sign-up time; also the paging cursor (`before`). */
  createdAt: Timestamp
}

/** Newest sign-up first. */
export interface AdminUserListReply {
  items: AdminUserSummary[]
}

export interface AdminMailboxRow {
  id: string
  email: string
  displayName: string
  provider: string
  authType: string
  syncStatus: SyncStatus
  pausedReason?: PausedReason
  syncError?: string
  usage: {
    messages: number
    messagesBytes: number
    bodiesBytes: number
  }
}

export interface AdminEvent {
  id: string
  createdAt: Timestamp
  type: string
  userId?: string
  /** Details, shown as JSON. */
  props: Record<string, unknown>
}

export interface AdminUserDetailReply {
  user: {
    email: string
    displayName: string
    isAdmin: boolean
    emailVerified: boolean
    createdAt: Timestamp
    lastActiveAt?: Timestamp | null
  }
  /** Only the count is shown. */
  sessions: unknown[]
  pushDevices: number
  accounts: AdminMailboxRow[]
  events: AdminEvent[]
}

/** Newest event first; the console pages with the `id` of the last event shown. */
export interface AdminEventListReply {
  items: AdminEvent[]
}

export interface AdminEventFilter {
  type?: string
  user?: string
  /** Id of the last event already shown. */
  before?: string
  /** Default 100. */
  limit?: number
}

export interface AdminSyncErrorRow {
  id: string
  email: string
  provider: string
  authType: string
  imap: { host: string }
  syncError: string
  lastSyncedAt?: Timestamp | null
}

export interface AdminSyncErrorsReply {
  items: AdminSyncErrorRow[]
}
