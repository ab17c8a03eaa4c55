// The records the UI sends to and reads from the service. Every other module imports these types
// from here and never redefines them. Members the UI does not rely on are left out on purpose: the
// service may send more.

/** ISO 8601 date-time text, parsed with the platform's date parser where needed. */
export type Timestamp = string

/** A name the service may extend: the listed values are the ones the UI knows, others pass through. */
type Open<Known extends string> = Known | (string & {})

export interface Address {
  /** Display name; may be empty. */
  name: string
  /** Compared case-insensitively everywhere in the UI. */
  email: string
}

/** Contact suggestion from `mailApi.contacts`. */
export type Contact = Address

export type Theme = 'system' | 'light' | 'dark'
export type LanguageSetting = 'auto' | 'en' | 'ru'

export interface Settings {
  theme: Theme
  language: LanguageSetting
  notifications: boolean
  /** Sender addresses whose mail raises no notification (compared trimmed and lower-cased). */
  mutedSenders: string[]
  threads: boolean
  /** Snippet lines per list row, 0 to 3. */
  previewLines: number
  signature: string
  loadRemoteImages: boolean
}

/** Settings as the service sends them: any member may be missing and takes its default. */
export type SettingsReply = Partial<Settings>

export const DEFAULT_SETTINGS: Readonly<Settings> = Object.freeze({
  theme: 'system',
  language: 'auto',
  notifications: true,
  mutedSenders: [],
  threads: true,
  previewLines: 2,
  signature: '',
  loadRemoteImages: false,
})

const THEMES: readonly Theme[] = ['system', 'light', 'dark']
const LANGUAGES: readonly LanguageSetting[] = ['auto', 'en', 'ru']

function oneOf<T extends string>(allowed: readonly T[], value: unknown, fallback: T): T {
  return allowed.find((candidate) => candidate === value) ?? fallback
}

/** A complete Settings record from whatever the service (or a stored copy) holds. */
export function settingsWithDefaults(reply: SettingsReply | null | undefined): Settings {
  const raw: Partial<Record<keyof Settings, unknown>> = reply ?? {}
  const preview = raw.previewLines
  return {
    theme: oneOf(THEMES, raw.theme, DEFAULT_SETTINGS.theme),
    language: oneOf(LANGUAGES, raw.language, DEFAULT_SETTINGS.language),
    // Only an explicit false turns these off, only an explicit true turns remote images on.
    notifications: raw.notifications !== false,
    threads: raw.threads !== false,
    loadRemoteImages: raw.loadRemoteImages === true,
    mutedSenders: Array.isArray(raw.mutedSenders)
      ? raw.mutedSenders.filter((entry): entry is string => typeof entry === 'string')
      : [],
    previewLines: typeof preview === 'number' && Number.isInteger(preview) && preview >= 0 && preview <= 3 ? preview : 2,
    signature: typeof raw.signature === 'string' ? raw.signature : '',
  }
}

export type PlatformName = 'ios' | 'android' | 'macos' | 'windows' | 'linux' | 'web'

export interface User {
  /** Also the `user` parameter of app links. */
  id: string
  email: string
  /** May be empty: the UI then shows the address. */
  displayName: string
  emailVerified: boolean
  isAdmin: boolean
  settings: SettingsReply
}

export interface Session {
  id: string
  /** The session of this device; only in `authApi.sessions` entries. */
  current?: boolean
  deviceName: string
  platform: Open<PlatformName>
  lastSeenAt: Timestamp
}

/** Sent with `login` and `signup`. */
export interface DeviceDescriptor {
  name: string
  platform: PlatformName
}

export interface Features {
  /** The service requires confirmed addresses. */
  emailVerification: boolean
}

export interface SignInReply {
  token: string
  user: User
  session: Session
  features: Features
  /** Outcome of sending the confirmation code; absent when nothing was sent. */
  verificationDelivery?: 'sent' | 'failed'
}

export interface MeReply {
  user: User
  session: Session
  features: Features
}

/** The profile change answers the changed User, bare or wrapped as `{user}` like the sign-in replies. */
export type ProfileReply = User | { user: User }

export interface MutedSendersReply {
  mutedSenders: string[]
}

/** Offered OAuth providers: a member is truthy when the provider is offered. */
export interface OAuthProvidersReply {
  google?: boolean
  microsoft?: boolean
}

export type OAuthProvider = 'google' | 'microsoft'

export interface OAuthStartReply {
  /** The provider's authorisation page, opened outside the UI. */
  url: string
}

export interface VapidReply {
  /** VAPID application server key, base64url. */
  publicKey: string
}

export type PushDeviceKind = 'apns' | 'fcm'

export type SyncStatus = Open<'pending' | 'syncing' | 'error' | 'paused'>
export type PausedReason = Open<'inactive' | 'admin'>

export interface MailAccount {
  id: string
  email: string
  /** Mailbox label; may be empty (the UI then shows the address). */
  displayName: string
  /** Name in the From field of outgoing mail; may be empty. */
  senderName: string
  /** CSS colour of the account marker; empty means the neutral default. */
  color: string
  /** "outlook" re-authorises with Microsoft, any other value with Google. */
  provider: string
  /** "oauth2" for OAuth accounts; anything else is password authentication. */
  authType: string
  /** Any value other than the listed ones means idle. */
  syncStatus: SyncStatus
  syncError: string
  pausedReason: PausedReason
  lastSyncedAt?: Timestamp | null
}

/** The members of a mailbox the user can change through `accountsApi.update`. */
export type AccountChanges = Partial<Pick<MailAccount, 'displayName' | 'senderName' | 'color'>>

export type ServerSecurity = 'tls' | 'starttls' | 'none'

export interface ServerSettings {
  host: string
  port: number
  security: ServerSecurity
  username: string
}

export type ProviderKey = Open<
  | 'gmail'
  | 'outlook'
  | 'yahoo'
  | 'icloud'
  | 'yandex'
  | 'mailru'
  | 'fastmail'
  | 'zoho'
  | 'gmx'
  | 'webde'
  | 'aol'
  | 'rambler'
  | 'custom'
>

export type AutoconfigNote = Open<'app_password_required' | 'oauth_recommended' | 'unsupported_provider'>

export interface AutoconfigReply {
  provider: ProviderKey
  /** Default: empty. */
  notes?: AutoconfigNote[]
  imap: ServerSettings
  smtp: ServerSettings
}

export interface AccountCreation {
  email: string
  password: string
  /** Omitted when empty. */
  displayName?: string
  /** Both omitted when the user neither detected nor entered settings. */
  imap?: ServerSettings
  smtp?: ServerSettings
}

export type FolderRole = '' | 'inbox' | 'sent' | 'drafts' | 'trash' | 'junk' | 'archive' | 'all' | 'flagged' | 'important'

export interface Folder {
  id: string
  accountId: string
  /** Full hierarchical name on the mail server. */
  name: string
  /** Hierarchy delimiter; empty means "/". */
  delimiter: string
  displayName: string
  role: FolderRole
  /** Order among siblings; ties broken by `displayName`. */
  sortOrder: number
  /** False for folders that only group children. */
  selectable: boolean
  unreadCount: number
  lastSyncedAt?: Timestamp | null
}

export interface ThreadSummary {
  count: number
  unread: number
  ids: string[]
  participants: Address[]
}

export interface MessageSummary {
  id: string
  accountId: string
  folderId: string
  /** Conversation id; may be empty. */
  threadId: string
  from: Address
  subject: string
  snippet: string
  date: Timestamp
  seen: boolean
  flagged: boolean
  answered: boolean
  hasAttachments: boolean
  /** Present when the list is grouped into conversations. */
  thread?: ThreadSummary
}

export interface MessagePage {
  items: MessageSummary[]
  /** Empty or absent on the last page. */
  nextCursor?: string
  /** "server": older messages exist on the mail server; ask for them with `older`. */
  more?: string
}

export interface Attachment {
  /** Part id for `mailApi.part`. */
  part: string
  filename: string
  /** Compared case-insensitively. */
  contentType: string
  size: number
  /** Shown inside the body, not in the attachment list. */
  inline: boolean
  /** Referred to as "cid:" + contentId in the HTML body. */
  contentId: string
}

export interface MessageBody {
  /** May be empty; shown when not blank, else `text`. */
  html: string
  text: string
}

export interface Message extends MessageSummary {
  to: Address[]
  cc: Address[]
  /** Empty means reply to `from`. */
  replyTo: Address[]
  body: MessageBody
  attachments: Attachment[]
}

/** A message of a conversation: everything but the body. */
export type ThreadMessage = Omit<Message, 'body'>

export interface ThreadReply {
  /** Oldest first; the last one is the newest. */
  items: ThreadMessage[]
}

export type DraftMode = 'new' | 'reply' | 'replyAll' | 'forward'

/** What the composer saves; the service answers with at least the draft's `id`. */
export interface DraftContent {
  accountId: string
  mode: DraftMode
  to: Address[]
  cc: Address[]
  bcc: Address[]
  subject: string
  text: string
  /** Sanitised HTML body. */
  html: string
  /** Id of the message answered (modes "reply" and "replyAll" only). */
  replyTo?: string
}

export interface Draft extends DraftContent {
  id: string
  /** The draft's files, as parts of its message in Drafts; absent when it has none. */
  attachments?: Attachment[]
}

export interface DraftSaved {
  id: string
}

export interface OutgoingMessage {
  accountId: string
  to: Address[]
  cc: Address[]
  bcc: Address[]
  subject: string
  text: string
  html: string
  /** Id of the message answered; replies only. */
  replyTo?: string
  /** The saved draft this send consumes. */
  draftId?: string
}

/** The query of `mailApi.messages`; members left unset (or false, or empty) are not sent. */
export interface MessageQuery {
  folder?: string
  role?: string
  account?: string
  unread?: boolean
  flagged?: boolean
  q?: string
  cursor?: string
  limit?: number
  older?: boolean
  deep?: boolean
  threads?: boolean
}

export type MessageAction =
  | 'read'
  | 'unread'
  | 'flag'
  | 'unflag'
  | 'archive'
  | 'trash'
  | 'junk'
  | 'notjunk'
  | 'inbox'
  | 'move'
  | 'delete'

export type ReadAllScope = { folderId: string } | { role: 'inbox' }

export interface ReadAllReply {
  /** Number of messages marked read. */
  updated: number
}
