// The wire records and shapes the client and every implementation of the service share: what a request
// carries in and what a reply or a realtime frame carries out.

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

export interface ServerSettings {
  host: string
  port: number
  security: 'tls' | 'starttls' | 'none'
  username: string
}

export type SyncStatus = 'idle' | 'pending' | 'syncing' | 'error' | 'paused'
export type PausedReason = '' | 'inactive' | 'admin'

export type FolderRole = '' | 'inbox' | 'sent' | 'drafts' | 'trash' | 'junk' | 'archive' | 'all' | 'flagged' | 'important'

export const PLATFORMS = ['ios', 'android', 'macos', 'windows', 'linux', 'web'] as const
export const MESSAGE_ACTIONS = ['read', 'unread', 'flag', 'unflag', 'archive', 'trash', 'junk', 'notjunk', 'inbox', 'move', 'delete'] as const
export type MessageAction = (typeof MESSAGE_ACTIONS)[number]

export const OAUTH_PROVIDERS = ['google', 'microsoft'] as const
export type OAuthProvider = (typeof OAUTH_PROVIDERS)[number]

export const PUSH_KINDS = ['webpush', 'apns', 'fcm'] as const
export type PushKind = (typeof PUSH_KINDS)[number]

/** The device a sign-in comes from, as the client describes it. */
export interface Device {
  name: string
  platform: string
}

/** One page of messages (`GET /mail/messages`), as the query asks for it. */
export interface MessageQuery {
  folder?: string
  role?: string
  account?: string
  unread: boolean
  flagged: boolean
  q: string
  cursor: string
  limit: number
  older: boolean
  deep: boolean
  threads: boolean
}

/** What the client saves of a draft. */
export interface DraftFields {
  accountId: string
  mode: 'new' | 'reply' | 'replyAll' | 'forward'
  to: Address[]
  cc: Address[]
  bcc: Address[]
  subject: string
  text: string
  html: string
  /** id of the message answered or forwarded; '' for none */
  replyTo: string
  /** the draft's attached files, sent with each save (none from a JSON body) */
  files: AttachedFile[]
}

/** A file sent with a message or a draft, its name already made safe (`safeFileName`). */
export interface AttachedFile {
  filename: string
  contentType: string
  data: Buffer
}

/** A message to send, with its attached files. */
export interface OutgoingMessage {
  accountId: string
  to: Address[]
  cc: Address[]
  bcc: Address[]
  subject: string
  text: string
  html: string
  replyTo: string
  draftId: string
  files: AttachedFile[]
}

/** One part of a message as its download serves it. */
export interface MessagePart {
  filename: string
  contentType: string
  inline: boolean
  data: Buffer
}

/** A desktop update on offer. */
export interface UpdateOffer {
  version: string
  notes: string
  pubDate: string
  url: string
  signature: string
}

/** One realtime frame for one user's connections. */
/** How many messages an emptied folder loses in one step; a larger folder reports each step. */
export const EMPTY_BATCH = 500

/** Only these folders can be emptied at once. */
export const EMPTYABLE_ROLES: readonly FolderRole[] = ['trash', 'junk']

export interface RealtimeFrame {
  type: string
  data: Record<string, unknown>
}

/** Any JSON record a reply carries. */
export type WireRecord = Record<string, unknown>
