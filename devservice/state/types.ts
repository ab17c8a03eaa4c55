// Shapes and limits shared by the parts of the state model.
import type { Address, FolderRole, MessageAction } from '../../contract/records.ts'
import type { StoredAttachment } from '../records.ts'

export interface StateOptions {
  /** origin of this service: the base of the links in verification and reset e-mails */
  origin: string
  /** the service requires confirmed addresses */
  emailVerification: boolean
  verificationCooldownMs: number
  /** how long a simulated mailbox synchronisation takes */
  syncDelayMs: number
}

export interface NewMessage {
  from: Address
  to?: Address[]
  cc?: Address[]
  subject: string
  text: string
  html?: string
  date?: number
  seen?: boolean
  flagged?: boolean
  threadId?: string
  attachments?: Omit<StoredAttachment, 'part'>[]
  replyTo?: Address[]
  answered?: boolean
}

export const CODE_LIFETIME_MS = 30 * 60_000
export const VERIFY_LINK_LIFETIME_MS = 24 * 3600_000
export const RESET_LINK_LIFETIME_MS = 3600_000
export const OAUTH_STATE_LIFETIME_MS = 10 * 60_000
export const LOGIN_WINDOW_MS = 10 * 60_000
export const LOGIN_FAILURES_ALLOWED = 10
export const CODE_ATTEMPTS_ALLOWED = 5
export const DAY_MS = 24 * 3600_000
export const INACTIVE_PAUSE_AFTER_HOURS = 336

export { iso } from '../../contract/wire.ts'
export const normalizeEmail = (email: string): string => email.trim().toLowerCase()
export const domainOf = (email: string): string => email.slice(email.lastIndexOf('@') + 1).toLowerCase()

/** Removal actions and the folder role they move messages to. */
export const TARGET_ROLE: Partial<Record<MessageAction, FolderRole>> = {
  archive: 'archive',
  trash: 'trash',
  junk: 'junk',
  notjunk: 'inbox',
  inbox: 'inbox',
}

export interface LinkToken {
  kind: 'verify' | 'reset'
  userId: string
  expiresAt: number
}

export interface PendingCode {
  codeHash: string
  expiresAt: number
  attempts: number
  sentAt: number
}

export interface OAuthState {
  userId: string
  provider: 'google' | 'microsoft'
  email: string
  expiresAt: number
}

export interface Contact {
  name: string
  email: string
  count: number
  last: number
}
