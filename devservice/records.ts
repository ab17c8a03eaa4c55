// Records the service keeps in memory, and the wire records the client reads.

export interface Address {
  name: string
  email: string
}

export interface Settings {
  theme: 'system' | 'light' | 'dark'
  language: 'auto' | 'en' | 'ru'
  notifications: boolean
  mutedSenders: string[]
  threads: boolean
  previewLines: number
  signature: string
  loadRemoteImages: boolean
}

export const DEFAULT_SETTINGS: Settings = {
  theme: 'system',
  language: 'auto',
  notifications: true,
  mutedSenders: [],
  threads: true,
  previewLines: 2,
  signature: '',
  loadRemoteImages: false,
}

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

export interface ServerSettings {
  host: string
  port: number
  security: 'tls' | 'starttls' | 'none'
  username: string
}

export type SyncStatus = 'idle' | 'pending' | 'syncing' | 'error' | 'paused'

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
  pausedReason: '' | 'inactive' | 'admin'
  lastSyncedAt: number | null
  imap: ServerSettings
  smtp: ServerSettings
  createdAt: number
}

export type FolderRole = '' | 'inbox' | 'sent' | 'drafts' | 'trash' | 'junk' | 'archive' | 'all' | 'flagged' | 'important'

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

export interface Draft {
  id: string
  userId: string
  accountId: string
  messageId: string
  mode: 'new' | 'reply' | 'replyAll' | 'forward'
  to: Address[]
  cc: Address[]
  bcc: Address[]
  subject: string
  text: string
  html: string
  replyTo: string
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

export interface UpdateOffer {
  version: string
  notes: string
  pubDate: string
  url: string
  signature: string
}

/** One realtime frame for one user's connections. */
export interface RealtimeFrame {
  type: string
  data: Record<string, unknown>
}
