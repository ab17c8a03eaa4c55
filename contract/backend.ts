// `ContractBackend`: every operation the /api/v1 routes ask of a service. The routes read and check a
// request, call one operation, and answer with what it returns; the stand-in's in-memory state and the
// real service's storage each implement this once. An operation answers a value or a promise of one,
// and fails by throwing an `ApiError` (errors.ts), which the routes turn into the error reply.
//
// The signed-in user and session are whatever the backend's `authenticate` returns: the routes read
// only the members below and hand them back unchanged, so an implementation declares its own records
// as `U` and `S` (its methods then take them) and keeps secrets such as password hashes to itself.
import type {
  Address,
  Device,
  DraftFields,
  MessageAction,
  MessagePart,
  MessageQuery,
  OAuthProvider,
  OutgoingMessage,
  PushKind,
  ServerSettings,
  Settings,
  UpdateOffer,
  WireRecord,
} from './records.ts'

export type Maybe<T> = T | Promise<T>

export interface ContractUser {
  id: string
  emailVerified: boolean
}

export interface ContractSession {
  id: string
}

export interface SignedIn<U extends ContractUser = ContractUser, S extends ContractSession = ContractSession> {
  user: U
  session: S
}

export interface AccountChanges {
  displayName?: string
  senderName?: string
  color?: string
}

export interface ContractBackend<U extends ContractUser = ContractUser, S extends ContractSession = ContractSession> {
  /** `emailVerification`: mail operations need a confirmed address (403 "email_not_verified"). */
  readonly options: { readonly emailVerification: boolean }

  // Users and sessions (routes/auth.ts). `signup` and `login` answer the sign-in record with its token.
  /** The session a bearer token belongs to, or null; counts as the user's activity. */
  authenticate(token: string): Maybe<SignedIn<U, S> | null>
  signup(email: string, password: string, displayName: string, device: Device): Maybe<WireRecord>
  login(email: string, password: string, device: Device): Maybe<WireRecord>
  logout(session: S): Maybe<void>
  verifyEmail(token: string): Maybe<void>
  verifyCode(user: U, code: string): Maybe<void>
  resendVerification(user: U): Maybe<void>
  forgotPassword(email: string): Maybe<void>
  resetPassword(token: string, password: string): Maybe<void>
  me(user: U, session: S): Maybe<WireRecord>
  updateProfile(user: U, displayName: string): Maybe<WireRecord>
  deleteUser(user: U, password: string): Maybe<void>
  updateSettings(user: U, changes: Partial<Settings>): Maybe<Settings>
  /** Answers the muted senders after the change. */
  setSenderMuted(user: U, email: string, muted: boolean): Maybe<string[]>
  changePassword(user: U, session: S, current: string, next: string): Maybe<void>
  userSessions(user: U, current: S): Maybe<WireRecord[]>
  revokeSession(user: U, sessionId: string): Maybe<void>

  // Mailboxes (routes/accounts.ts).
  autoconfig(email: string): Maybe<WireRecord>
  /** The session is the one asking: a service may first connect what that session's OAuth flow brought in. */
  listAccounts(user: U, session: S): Maybe<WireRecord[]>
  /** Connects a mailbox by password; without `imap` and `smtp` the servers are looked up. */
  connectAccount(user: U, email: string, password: string, displayName: string, imap?: ServerSettings, smtp?: ServerSettings): Maybe<WireRecord>
  updateAccount(user: U, accountId: string, changes: AccountChanges): Maybe<WireRecord>
  updateCredentials(user: U, accountId: string, password: string): Maybe<void>
  removeAccount(user: U, accountId: string): Maybe<void>
  sync(user: U, accountId: string): Maybe<void>
  /** Which OAuth providers can connect a mailbox. */
  oauthProviders(): Maybe<Record<OAuthProvider, boolean>>
  /** Where the client sends the user to grant access; the flow belongs to the session that starts it. */
  oauthStart(user: U, provider: OAuthProvider, email: string, session: S): Maybe<{ url: string }>

  // Mail (routes/mail.ts). Folder, message, thread and draft ids are opaque URL-safe strings.
  userFolders(user: U): Maybe<WireRecord[]>
  createFolder(user: U, accountId: string, name: string, parentId?: string): Maybe<WireRecord>
  renameFolder(user: U, folderId: string, name: string): Maybe<void>
  deleteFolder(user: U, folderId: string): Maybe<void>
  listMessages(user: U, query: MessageQuery): Maybe<WireRecord>
  act(user: U, ids: string[], action: MessageAction, folderId?: string): Maybe<void>
  /** Answers how many messages were marked read. */
  readAll(user: U, scope: { folderId?: string; role?: string }): Maybe<number>
  /** One of the user's messages in full. */
  fullMessage(user: U, messageId: string): Maybe<WireRecord>
  attachment(user: U, messageId: string, part: string): Maybe<MessagePart>
  thread(user: U, threadId: string, includeTrash: boolean): Maybe<WireRecord>
  createDraft(user: U, fields: DraftFields): Maybe<WireRecord>
  updateDraft(user: U, draftId: string, fields: DraftFields): Maybe<WireRecord>
  draftByMessage(user: U, messageId: string): Maybe<WireRecord>
  deleteDraft(user: U, draftId: string): Maybe<void>
  send(user: U, message: OutgoingMessage): Maybe<WireRecord>
  searchContacts(user: U, q: string, limit: number): Maybe<Address[]>

  // The operators' console (routes/admin.ts); `requireAdmin` throws 403 "forbidden" for anybody else.
  requireAdmin(user: U): Maybe<void>
  adminOverview(): Maybe<WireRecord>
  adminUsers(q: string, before: number | null, limit: number): Maybe<WireRecord>
  adminUser(userId: string): Maybe<WireRecord>
  adminPause(operator: U, accountId: string, pause: boolean): Maybe<void>
  adminEvents(type: string, userId: string, before: string, limit: number): Maybe<WireRecord>
  adminSyncErrors(): Maybe<WireRecord>

  // Push and updates (routes/push.ts). `key` is the web push endpoint or the device token; a
  // registration belongs to the device (`session`) that made it.
  subscribePush(user: U, kind: PushKind, key: string, subscription: unknown, session: S): Maybe<void>
  unsubscribePush(user: U, key: string, kind: PushKind): Maybe<void>
  /** The desktop update on offer to a build of this target (operating system), architecture and
   * version, or null. The route answers "nothing newer" too when the offer is not newer than `version`. */
  updateOffer(target: string, arch: string, version: string): Maybe<UpdateOffer | null>
}
