// Records the stand-in keeps in memory. The shapes it shares with the client and the real service are
// in the contract.
import type { Address, DraftFields, FolderRole, PausedReason, ServerSettings, Settings, SyncStatus } from '../contract/records.ts'

export interface User {
  id: string
  email: string
  displayName: string
  emailVerified: boolean
  isAdmin: boolean
  /** scrypt hash in "scrypt$N$r$p$salt$hash" form; null for users who can only reset their password */
  passwordHash: string | null
  settings: Settings
  createdAt: number
  lastActiveAt: number | null
}

export interface Session {
  id: string
  userId: string
  /** SHA-256 of the bearer token: the token itself is never kept */
  tokenHash: string
  deviceName: string
  platform: string
  createdAt: number
  lastSeenAt: number
}

export interface Account {
  id: string
  userId: string
  email: string
  displayName: string
  senderName: string
  color: string
  provider: string
  authType: 'password' | 'oauth2'
  syncStatus: SyncStatus
  syncError: string
  pausedReason: PausedReason
  lastSyncedAt: number | null
  imap: ServerSettings
  smtp: ServerSettings
  createdAt: number
}

export interface Folder {
  id: string
  accountId: string
  name: string
  delimiter: string
  displayName: string
  role: FolderRole
  sortOrder: number
  selectable: boolean
  unreadCount: number
  lastSyncedAt: number | null
  /** messages the service holds, newest first (see `compareMessages`) */
  messages: StoredMessage[]
  /** older messages that exist only on the mail server, newest first */
  serverOnly: StoredMessage[]
}

export interface MessageBody {
  html: string
  text: string
}

export interface StoredAttachment {
  part: string
  filename: string
  contentType: string
  inline: boolean
  contentId: string
  data: Buffer
}

export interface StoredMessage {
  id: string
  accountId: string
  folderId: string
  threadId: string
  from: Address
  to: Address[]
  cc: Address[]
  bcc: Address[]
  replyTo: Address[]
  subject: string
  snippet: string
  date: number
  seen: boolean
  flagged: boolean
  answered: boolean
  /** shared between messages made from the same template, so large mailboxes stay small */
  body: MessageBody
  attachments: StoredAttachment[]
  size: number
  draftId: string
}

export interface Draft extends DraftFields {
  id: string
  userId: string
  messageId: string
}

export interface ServiceEvent {
  seq: number
  id: string
  createdAt: number
  type: string
  userId: string
  props: Record<string, unknown>
}

export interface OutboxMail {
  id: string
  kind: 'verification' | 'reset' | 'message'
  to: string
  from: string
  subject: string
  text: string
  /** the six-digit code of a verification mail */
  code: string
  /** the link a verification or reset mail carries */
  link: string
  createdAt: string
}

export interface PushSubscription {
  userId: string
  kind: 'webpush' | 'apns' | 'fcm'
  /** endpoint URL for web push, device token otherwise */
  key: string
  subscription: unknown
  createdAt: number
}

export interface PushDelivery {
  userId: string
  kind: string
  key: string
  payload: { title: string; body: string; id: string; folderId: string; userId: string }
  createdAt: string
}
