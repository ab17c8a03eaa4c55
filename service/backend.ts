// The contract's operations over this service: users and mailboxes from their use cases, the mail
// operations from the IMAP side. What is not offered yet (drafts)
// is refused with 501 "not_supported", so a client can tell it from a mistake of its own.
import type { AccountChanges, ContractBackend } from '../contract/backend.ts'
import { ApiError } from '../contract/errors.ts'
import type { Address, Device, DraftFields, MessageAction, MessagePart, MessageQuery, OAuthProvider, OutgoingMessage, PushKind, ServerSettings, Settings, UpdateOffer, WireRecord } from '../contract/records.ts'
import type { AdminConsole } from './admin/console.ts'
import type { Push } from './push/push.ts'
import type { UpdateFolder } from './updates/folder.ts'
import { accountRecord, type Mailboxes } from './mailboxes/mailboxes.ts'
import type { OAuthFlow } from './oauth/flow.ts'
import type { Session, User } from './storage/users.ts'
import type { SignedIn, Users } from './users/users.ts'

export const notSupported = (what: string): ApiError => new ApiError(501, 'not_supported', `${what} is not offered by this service yet`)

/** The mail operations, one to one with the contract's, for one signed-in user. */
export type MailOperations = Pick<ContractBackend<User, Session>,
  'userFolders' | 'createFolder' | 'renameFolder' | 'deleteFolder' | 'listMessages' | 'act' | 'readAll' | 'fullMessage' | 'attachment' | 'thread' | 'searchContacts'>

/** Sending, for one signed-in user. */
export type SendOperations = Pick<ContractBackend<User, Session>, 'send'>

export class ServiceBackend implements ContractBackend<User, Session> {
  readonly options: { readonly emailVerification: boolean }

  constructor(
    private readonly users: Users,
    private readonly mailboxes: Mailboxes,
    private readonly mail: MailOperations | null,
    emailVerification: boolean,
    private readonly sending: SendOperations | null = null,
    private readonly admin: AdminConsole | null = null,
    private readonly oauth: OAuthFlow | null = null,
    private readonly push: Push | null = null,
    private readonly updates: UpdateFolder | null = null,
    /** where the desktop updater downloads a package of the folder */
    private readonly packageUrl: (file: string) => string = (file) => file,
  ) {
    this.options = { emailVerification }
  }

  private mailOps(): MailOperations {
    if (!this.mail) throw notSupported('Reading mail')
    return this.mail
  }

  private adminConsole(): AdminConsole {
    if (!this.admin) throw notSupported('The administration console')
    return this.admin
  }

  // ---- users and sessions -------------------------------------------------------------------------
  authenticate(token: string): Promise<SignedIn | null> { return this.users.authenticate(token) }
  signup(email: string, password: string, displayName: string, device: Device): Promise<WireRecord> { return this.users.signup(email, password, displayName, device) }
  login(email: string, password: string, device: Device): Promise<WireRecord> { return this.users.login(email, password, device) }
  logout(session: Session): Promise<void> { return this.users.logout(session) }
  verifyEmail(token: string): Promise<void> { return this.users.verifyEmail(token) }
  verifyCode(user: User, code: string): Promise<void> { return this.users.verifyCode(user, code) }
  resendVerification(user: User): Promise<void> { return this.users.resendVerification(user) }
  forgotPassword(email: string): Promise<void> { return this.users.forgotPassword(email) }
  resetPassword(token: string, password: string): Promise<void> { return this.users.resetPassword(token, password) }
  me(user: User, session: Session): WireRecord { return this.users.me(user, session) }
  updateProfile(user: User, displayName: string): Promise<WireRecord> { return this.users.updateProfile(user, displayName) }
  deleteUser(user: User, password: string): Promise<void> { return this.users.deleteUser(user, password) }
  updateSettings(user: User, changes: Partial<Settings>): Promise<Settings> { return this.users.updateSettings(user, changes) }
  setSenderMuted(user: User, email: string, muted: boolean): Promise<string[]> { return this.users.setSenderMuted(user, email, muted) }
  changePassword(user: User, session: Session, current: string, next: string): Promise<void> { return this.users.changePassword(user, session, current, next) }
  userSessions(user: User, current: Session): Promise<WireRecord[]> { return this.users.userSessions(user, current) }
  revokeSession(user: User, sessionId: string): Promise<void> { return this.users.revokeSession(user, sessionId) }

  // ---- mailboxes ----------------------------------------------------------------------------------
  async autoconfig(email: string): Promise<WireRecord> { return { ...(await this.mailboxes.autoconfig(email)) } }
  async listAccounts(user: User, session: Session): Promise<WireRecord[]> {
    // The client lists its mailboxes when an OAuth flow returns to it: that is where this session
    // claims what its flow brought in.
    await this.oauth?.claim(user, session)
    return (await this.mailboxes.userAccounts(user)).map(accountRecord)
  }
  async connectAccount(user: User, email: string, password: string, displayName: string, imap?: ServerSettings, smtp?: ServerSettings): Promise<WireRecord> {
    return accountRecord(await this.mailboxes.createAccount(user, email, password, displayName, imap, smtp))
  }
  updateAccount(user: User, accountId: string, changes: AccountChanges): Promise<WireRecord> { return this.mailboxes.updateAccount(user, accountId, changes) }
  updateCredentials(user: User, accountId: string, password: string): Promise<void> { return this.mailboxes.updateCredentials(user, accountId, password) }
  removeAccount(user: User, accountId: string): Promise<void> { return this.mailboxes.removeAccount(user, accountId) }
  sync(user: User, accountId: string): Promise<void> { return this.mailboxes.sync(user, accountId) }
  oauthProviders(): Record<OAuthProvider, boolean> { return this.oauth?.providers() ?? { google: false, microsoft: false } }
  oauthStart(user: User, provider: OAuthProvider, email: string, session: Session): { url: string } {
    if (!this.oauth) throw notSupported('Signing in to a mailbox through its provider')
    return this.oauth.start(user, session, provider, email)
  }

  // ---- mail ---------------------------------------------------------------------------------------
  userFolders(user: User) { return this.mailOps().userFolders(user) }
  createFolder(user: User, accountId: string, name: string, parentId?: string) { return this.mailOps().createFolder(user, accountId, name, parentId) }
  renameFolder(user: User, folderId: string, name: string) { return this.mailOps().renameFolder(user, folderId, name) }
  deleteFolder(user: User, folderId: string) { return this.mailOps().deleteFolder(user, folderId) }
  listMessages(user: User, query: MessageQuery) { return this.mailOps().listMessages(user, query) }
  act(user: User, ids: string[], action: MessageAction, folderId?: string) { return this.mailOps().act(user, ids, action, folderId) }
  readAll(user: User, scope: { folderId?: string; role?: string }) { return this.mailOps().readAll(user, scope) }
  fullMessage(user: User, messageId: string) { return this.mailOps().fullMessage(user, messageId) }
  attachment(user: User, messageId: string, part: string): MessagePart | Promise<MessagePart> { return this.mailOps().attachment(user, messageId, part) }
  thread(user: User, threadId: string, includeTrash: boolean) { return this.mailOps().thread(user, threadId, includeTrash) }
  searchContacts(user: User, q: string, limit: number): Address[] | Promise<Address[]> { return this.mailOps().searchContacts(user, q, limit) }

  createDraft(_user: User, _fields: DraftFields): never { throw notSupported('Saving drafts') }
  updateDraft(_user: User, _draftId: string, _fields: DraftFields): never { throw notSupported('Saving drafts') }
  draftByMessage(): never { throw notSupported('Saving drafts') }
  deleteDraft(): never { throw notSupported('Saving drafts') }
  send(user: User, message: OutgoingMessage) {
    if (!this.sending) throw notSupported('Sending mail')
    return this.sending.send(user, message)
  }

  // ---- operators, push, updates -------------------------------------------------------------------
  requireAdmin(user: User) { return this.adminConsole().requireAdmin(user) }
  adminOverview() { return this.adminConsole().adminOverview() }
  adminUsers(q: string, before: number | null, limit: number) { return this.adminConsole().adminUsers(q, before, limit) }
  adminUser(userId: string) { return this.adminConsole().adminUser(userId) }
  adminPause(operator: User, accountId: string, pause: boolean) { return this.adminConsole().adminPause(operator, accountId, pause) }
  adminEvents(type: string, userId: string, before: string, limit: number) { return this.adminConsole().adminEvents(type, userId, before, limit) }
  adminSyncErrors() { return this.adminConsole().adminSyncErrors() }
  subscribePush(user: User, kind: PushKind, key: string, subscription: unknown, session: Session): Promise<void> {
    if (!this.push) throw notSupported('Push notifications')
    return this.push.subscribe(user, session, kind, key, subscription)
  }
  unsubscribePush(user: User, key: string, kind: PushKind): Promise<void> {
    if (!this.push) throw notSupported('Push notifications')
    return this.push.unsubscribe(user, key, kind)
  }
  async updateOffer(target: string, arch: string, version: string): Promise<UpdateOffer | null> {
    const found = await this.updates?.offer(target, arch, version)
    if (!found) return null
    return { version: found.version, notes: found.notes, pubDate: found.pubDate, url: this.packageUrl(found.file), signature: found.signature }
  }
}
