// The service's state and its rules: users and sessions, settings, mailboxes, folders, messages, drafts,
// the event log, the "sent" service e-mails and push subscriptions. Everything lives in memory; every
// change that a signed-in client should learn about is published as a realtime frame for its user.
import { ApiError, badRequest, forbidden, notFound } from './errors.ts'
import { isEmail } from './body.ts'
import { hashPassword, newSecret, sha256, sixDigitCode, verifyPassword } from './passwords.ts'
import {
  compareKeys,
  decodeCursor,
  encodeCursor,
  indexAfter,
  insertSorted,
  mergeNewestFirst,
  removeFrom,
  type OrderKey,
} from './ordering.ts'
import {
  DEFAULT_SETTINGS,
  type Account,
  type Address,
  type Draft,
  type Folder,
  type FolderRole,
  type MessageBody,
  type OutboxMail,
  type PushDelivery,
  type PushSubscription,
  type RealtimeFrame,
  type ServerSettings,
  type ServiceEvent,
  type Session,
  type Settings,
  type StoredAttachment,
  type StoredMessage,
  type UpdateOffer,
  type User,
} from './records.ts'

export interface StateOptions {
  /** origin of this service: the base of the links in verification and reset e-mails */
  origin: string
  /** the service requires confirmed addresses */
  emailVerification: boolean
  verificationCooldownMs: number
  /** how long a simulated mailbox synchronisation takes */
  syncDelayMs: number
}

export const PLATFORMS = ['ios', 'android', 'macos', 'windows', 'linux', 'web'] as const
export const MESSAGE_ACTIONS = ['read', 'unread', 'flag', 'unflag', 'archive', 'trash', 'junk', 'notjunk', 'inbox', 'move', 'delete'] as const
export type MessageAction = (typeof MESSAGE_ACTIONS)[number]

export interface Device {
  name: string
  platform: string
}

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
}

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
  files: { filename: string; contentType: string; data: Buffer }[]
}

const CODE_LIFETIME_MS = 30 * 60_000
const VERIFY_LINK_LIFETIME_MS = 24 * 3600_000
const RESET_LINK_LIFETIME_MS = 3600_000
const OAUTH_STATE_LIFETIME_MS = 10 * 60_000
const LOGIN_WINDOW_MS = 10 * 60_000
const LOGIN_FAILURES_ALLOWED = 10
const CODE_ATTEMPTS_ALLOWED = 5
const DAY_MS = 24 * 3600_000
export const INACTIVE_PAUSE_AFTER_HOURS = 336

const iso = (ms: number | null): string | null => (ms === null ? null : new Date(ms).toISOString())
export const normalizeEmail = (email: string): string => email.trim().toLowerCase()
const domainOf = (email: string): string => email.slice(email.lastIndexOf('@') + 1).toLowerCase()

/** Removal actions and the folder role they move messages to. */
const TARGET_ROLE: Partial<Record<MessageAction, FolderRole>> = {
  archive: 'archive',
  trash: 'trash',
  junk: 'junk',
  notjunk: 'inbox',
  inbox: 'inbox',
}

interface LinkToken {
  kind: 'verify' | 'reset'
  userId: string
  expiresAt: number
}

interface PendingCode {
  codeHash: string
  expiresAt: number
  attempts: number
  sentAt: number
}

interface OAuthState {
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

export class ServiceState {
  readonly users = new Map<string, User>()
  private readonly usersByEmail = new Map<string, User>()
  readonly sessions = new Map<string, Session>()
  private readonly sessionsByToken = new Map<string, Session>()
  readonly accounts = new Map<string, Account>()
  readonly folders = new Map<string, Folder>()
  readonly messages = new Map<string, StoredMessage>()
  private readonly threads = new Map<string, Set<StoredMessage>>()
  readonly drafts = new Map<string, Draft>()
  private readonly contacts = new Map<string, Map<string, Contact>>()
  readonly events: ServiceEvent[] = []
  readonly outbox: OutboxMail[] = []
  readonly pushSubscriptions: PushSubscription[] = []
  readonly pushDeliveries: PushDelivery[] = []
  update: UpdateOffer | null = null
  /** Accounts whose stored password the (simulated) mail server refuses. */
  readonly refusedCredentials = new Set<string>()
  private readonly codes = new Map<string, PendingCode>()
  private readonly linkTokens = new Map<string, LinkToken>()
  private readonly oauthStates = new Map<string, OAuthState>()
  private readonly loginFailures = new Map<string, number[]>()
  private readonly timers = new Set<NodeJS.Timeout>()
  private sequence = 0
  private eventSequence = 0
  private lastCreatedAt = 0

  /** Receives every realtime frame; the WebSocket layer delivers it to the user's connections. */
  publish: (userId: string, frame: RealtimeFrame) => void = () => {}
  /** Told when sessions end, so their open connections can be closed. */
  sessionsEnded: (sessionIds: string[]) => void = () => {}

  constructor(
    readonly options: StateOptions,
    readonly now: () => number = Date.now,
  ) {}

  newId(prefix: string): string {
    return prefix + (++this.sequence).toString(36).padStart(6, '0')
  }

  /** Stops the simulated synchronisations still running. */
  dispose(): void {
    for (const timer of this.timers) clearTimeout(timer)
    this.timers.clear()
  }

  /** Forgets everything, so that seeding again gives exactly the same data and ids. */
  clear(): void {
    this.dispose()
    for (const map of [this.users, this.usersByEmail, this.sessions, this.sessionsByToken, this.accounts, this.folders, this.messages,
      this.threads, this.drafts, this.contacts, this.codes, this.linkTokens, this.oauthStates, this.loginFailures]) map.clear()
    this.refusedCredentials.clear()
    for (const list of [this.events, this.outbox, this.pushSubscriptions, this.pushDeliveries]) list.length = 0
    this.update = null
    this.sequence = 0
    this.eventSequence = 0
    this.lastCreatedAt = 0
  }

  private later(ms: number, work: () => void): void {
    const timer = setTimeout(() => {
      this.timers.delete(timer)
      work()
    }, ms)
    this.timers.add(timer)
  }

  private emit(userId: string, type: string, data: Record<string, unknown> = {}): void {
    this.publish(userId, { type, data })
  }

  logEvent(type: string, userId: string, props: Record<string, unknown> = {}, at = this.now()): ServiceEvent {
    const seq = ++this.eventSequence
    const event: ServiceEvent = { seq, id: `ev${String(seq).padStart(8, '0')}`, createdAt: at, type, userId, props }
    this.events.push(event)
    return event
  }

  // ---- wire records -------------------------------------------------------------------------------

  userRecord(user: User): Record<string, unknown> {
    return {
      id: user.id,
      email: user.email,
      displayName: user.displayName,
      emailVerified: user.emailVerified,
      isAdmin: user.isAdmin,
      settings: { ...user.settings, mutedSenders: [...user.settings.mutedSenders] },
    }
  }

  sessionRecord(session: Session, currentId?: string): Record<string, unknown> {
    const record: Record<string, unknown> = {
      id: session.id,
      deviceName: session.deviceName,
      platform: session.platform,
      createdAt: iso(session.createdAt),
      lastSeenAt: iso(session.lastSeenAt),
    }
    if (currentId !== undefined) record.current = session.id === currentId
    return record
  }

  accountRecord(account: Account): Record<string, unknown> {
    return {
      id: account.id,
      email: account.email,
      displayName: account.displayName,
      senderName: account.senderName,
      color: account.color,
      provider: account.provider,
      authType: account.authType,
      syncStatus: account.syncStatus,
      syncError: account.syncError,
      pausedReason: account.pausedReason,
      lastSyncedAt: iso(account.lastSyncedAt),
    }
  }

  folderRecord(folder: Folder): Record<string, unknown> {
    return {
      id: folder.id,
      accountId: folder.accountId,
      name: folder.name,
      delimiter: folder.delimiter,
      displayName: folder.displayName,
      role: folder.role,
      sortOrder: folder.sortOrder,
      selectable: folder.selectable,
      unreadCount: folder.unreadCount,
      lastSyncedAt: iso(folder.lastSyncedAt),
    }
  }

  summary(message: StoredMessage): Record<string, unknown> {
    return {
      id: message.id,
      accountId: message.accountId,
      folderId: message.folderId,
      threadId: message.threadId,
      from: { ...message.from },
      to: message.to.map((a) => ({ ...a })),
      cc: message.cc.map((a) => ({ ...a })),
      subject: message.subject,
      snippet: message.snippet,
      date: iso(message.date),
      seen: message.seen,
      flagged: message.flagged,
      answered: message.answered,
      hasAttachments: message.attachments.some((a) => !a.inline),
    }
  }

  private attachmentRecords(message: StoredMessage): Record<string, unknown>[] {
    return message.attachments.map((a) => ({
      part: a.part,
      filename: a.filename,
      contentType: a.contentType,
      size: a.data.length,
      inline: a.inline,
      contentId: a.contentId,
    }))
  }

  fullMessage(message: StoredMessage): Record<string, unknown> {
    return {
      ...this.summary(message),
      replyTo: message.replyTo.map((a) => ({ ...a })),
      body: { html: message.body.html, text: message.body.text },
      attachments: this.attachmentRecords(message),
    }
  }

  features(): Record<string, unknown> {
    return { emailVerification: this.options.emailVerification }
  }

  // ---- users and sessions -------------------------------------------------------------------------

  userByEmail(email: string): User | undefined {
    return this.usersByEmail.get(normalizeEmail(email))
  }

  /** Creates a user record directly (seed data and test controls). */
  addUser(fields: Partial<User> & { email: string }): User {
    const email = normalizeEmail(fields.email)
    if (this.usersByEmail.has(email)) throw new ApiError(409, 'email_taken', 'An account with this address already exists')
    const createdAt = this.uniqueCreatedAt(fields.createdAt ?? this.now())
    const user: User = {
      id: fields.id ?? this.newId('u'),
      email,
      displayName: fields.displayName ?? '',
      emailVerified: fields.emailVerified ?? false,
      isAdmin: fields.isAdmin ?? false,
      passwordHash: fields.passwordHash ?? null,
      settings: { ...DEFAULT_SETTINGS, mutedSenders: [], ...fields.settings },
      createdAt,
      lastActiveAt: fields.lastActiveAt ?? null,
    }
    this.users.set(user.id, user)
    this.usersByEmail.set(email, user)
    return user
  }

  /** Sign-up times double as the paging cursor of the user list, so no two are equal. */
  private uniqueCreatedAt(at: number): number {
    const value = at <= this.lastCreatedAt && at > this.lastCreatedAt - 1000 ? this.lastCreatedAt + 1 : at
    this.lastCreatedAt = Math.max(this.lastCreatedAt, value)
    return value
  }

  private checkNewPassword(password: string, email: string): void {
    if (password.length < 8) throw new ApiError(400, 'weak_password', 'Use at least 8 characters')
    if (password.length > 256) throw new ApiError(400, 'weak_password', 'Use at most 256 characters')
    if (new Set(password).size < 3 || normalizeEmail(password) === email) {
      throw new ApiError(400, 'weak_password', 'This password is too easy to guess')
    }
  }

  private startSession(user: User, device: Device): { token: string; session: Session } {
    const token = newSecret()
    const at = this.now()
    const session: Session = {
      id: this.newId('s'),
      userId: user.id,
      tokenHash: sha256(token),
      deviceName: device.name,
      platform: device.platform,
      createdAt: at,
      lastSeenAt: at,
    }
    this.sessions.set(session.id, session)
    this.sessionsByToken.set(session.tokenHash, session)
    user.lastActiveAt = at
    return { token, session }
  }

  private signInReply(user: User, token: string, session: Session, delivery?: string): Record<string, unknown> {
    const reply: Record<string, unknown> = {
      token,
      user: this.userRecord(user),
      session: this.sessionRecord(session),
      features: this.features(),
    }
    if (delivery) reply.verificationDelivery = delivery
    return reply
  }

  async signup(emailInput: string, password: string, displayName: string, device: Device): Promise<Record<string, unknown>> {
    const email = normalizeEmail(emailInput)
    if (!isEmail(email)) throw new ApiError(400, 'invalid_email', 'Enter a valid e-mail address')
    if (this.usersByEmail.has(email)) throw new ApiError(409, 'email_taken', 'An account with this address already exists')
    this.checkNewPassword(password, email)
    const passwordHash = await hashPassword(password)
    // Another sign-up for the same address may have finished while the hash was computed.
    const user = this.addUser({ email, displayName: displayName.trim(), passwordHash })
    this.logEvent('user.signup', user.id, { platform: device.platform })
    const { token, session } = this.startSession(user, device)
    const delivery = this.options.emailVerification ? this.sendVerification(user) : undefined
    return this.signInReply(user, token, session, delivery)
  }

  async login(emailInput: string, password: string, device: Device): Promise<Record<string, unknown>> {
    const email = normalizeEmail(emailInput)
    const at = this.now()
    const failures = (this.loginFailures.get(email) ?? []).filter((t) => t > at - LOGIN_WINDOW_MS)
    if (failures.length >= LOGIN_FAILURES_ALLOWED) {
      throw new ApiError(429, 'rate_limited', 'Too many attempts. Try again in a few minutes')
    }
    const user = this.usersByEmail.get(email)
    const ok = await verifyPassword(password, user?.passwordHash ?? null)
    if (!user || !ok || !this.users.has(user.id)) {
      failures.push(at)
      this.loginFailures.set(email, failures)
      throw new ApiError(401, 'invalid_credentials', 'Wrong e-mail or password')
    }
    this.loginFailures.delete(email)
    const { token, session } = this.startSession(user, device)
    return this.signInReply(user, token, session)
  }

  /** The session a bearer token belongs to, or null; counts as activity. */
  authenticate(token: string): { user: User; session: Session } | null {
    const session = this.sessionsByToken.get(sha256(token))
    const user = session && this.users.get(session.userId)
    if (!session || !user) return null
    const at = this.now()
    session.lastSeenAt = at
    user.lastActiveAt = at
    return { user, session }
  }

  private endSessions(sessions: Session[]): void {
    for (const session of sessions) {
      this.sessions.delete(session.id)
      this.sessionsByToken.delete(session.tokenHash)
    }
    if (sessions.length) this.sessionsEnded(sessions.map((s) => s.id))
  }

  logout(session: Session): void {
    this.endSessions([session])
  }

  me(user: User, session: Session): Record<string, unknown> {
    return { user: this.userRecord(user), session: this.sessionRecord(session), features: this.features() }
  }

  userSessions(user: User, current: Session): Record<string, unknown>[] {
    return [...this.sessions.values()]
      .filter((s) => s.userId === user.id)
      .sort((a, b) => b.lastSeenAt - a.lastSeenAt)
      .map((s) => this.sessionRecord(s, current.id))
  }

  revokeSession(user: User, id: string): void {
    const session = this.sessions.get(id)
    if (!session || session.userId !== user.id) throw notFound('Session')
    this.endSessions([session])
  }

  /** Sends the confirmation e-mail with a code and a link; returns the delivery outcome. */
  private sendVerification(user: User): 'sent' | 'failed' {
    const at = this.now()
    if (domainOf(user.email) === 'undeliverable.test') return 'failed'
    const code = sixDigitCode()
    this.codes.set(user.id, { codeHash: sha256(code), expiresAt: at + CODE_LIFETIME_MS, attempts: 0, sentAt: at })
    const token = newSecret()
    this.linkTokens.set(sha256(token), { kind: 'verify', userId: user.id, expiresAt: at + VERIFY_LINK_LIFETIME_MS })
    const link = `${this.options.origin}/verify?token=${token}`
    this.deliverServiceMail('verification', user.email, 'Confirm your email address', code, link,
      `Your confirmation code is ${code}.\n\nOr open this link to confirm your address:\n${link}\n\nThe code is valid for 30 minutes.`)
    return 'sent'
  }

  private deliverServiceMail(kind: OutboxMail['kind'], to: string, subject: string, code: string, link: string, text: string,
    from = 'Pelimo <no-reply@pelimo.test>'): void {
    this.outbox.push({
      id: this.newId('o'),
      kind,
      to,
      from,
      subject,
      text,
      code,
      link,
      createdAt: new Date(this.now()).toISOString(),
    })
  }

  resendVerification(user: User): void {
    if (user.emailVerified) return
    const pending = this.codes.get(user.id)
    const wait = pending ? pending.sentAt + this.options.verificationCooldownMs - this.now() : 0
    if (wait > 0) {
      throw new ApiError(429, 'verification_cooldown', `Wait ${Math.ceil(wait / 1000)} seconds before requesting another code`, {
        retryAfter: Math.ceil(wait / 1000),
      })
    }
    if (this.sendVerification(user) === 'failed') {
      throw new ApiError(502, 'email_unavailable', 'The confirmation e-mail could not be sent')
    }
  }

  private markVerified(user: User): void {
    if (user.emailVerified) return
    user.emailVerified = true
    this.codes.delete(user.id)
    this.logEvent('user.verified', user.id)
  }

  verifyCode(user: User, code: string): void {
    if (user.emailVerified) return
    const pending = this.codes.get(user.id)
    if (!/^\d{6}$/.test(code) || !pending || pending.expiresAt < this.now() || pending.attempts >= CODE_ATTEMPTS_ALLOWED) {
      if (pending) pending.attempts++
      throw new ApiError(400, 'invalid_code', 'The code is wrong or has expired')
    }
    if (sha256(code) !== pending.codeHash) {
      pending.attempts++
      throw new ApiError(400, 'invalid_code', 'The code is wrong or has expired')
    }
    this.markVerified(user)
  }

  private takeLinkToken(token: string, kind: LinkToken['kind']): User {
    const key = sha256(token)
    const entry = this.linkTokens.get(key)
    const user = entry && this.users.get(entry.userId)
    if (!entry || entry.kind !== kind || entry.expiresAt < this.now() || !user) {
      throw new ApiError(400, 'invalid_token', 'The link is invalid or has expired')
    }
    this.linkTokens.delete(key)
    return user
  }

  verifyEmail(token: string): void {
    this.markVerified(this.takeLinkToken(token, 'verify'))
  }

  forgotPassword(emailInput: string): void {
    const email = normalizeEmail(emailInput)
    if (!isEmail(email)) throw new ApiError(400, 'invalid_email', 'Enter a valid e-mail address')
    const user = this.usersByEmail.get(email)
    // The reply is the same whether or not the address has an account.
    if (!user) return
    const at = this.now()
    const recent = this.outbox.filter((m) => m.kind === 'reset' && m.to === email && Date.parse(m.createdAt) > at - 3600_000)
    if (recent.length >= 5) throw new ApiError(429, 'rate_limited', 'Too many reset requests. Try again later')
    const token = newSecret()
    this.linkTokens.set(sha256(token), { kind: 'reset', userId: user.id, expiresAt: at + RESET_LINK_LIFETIME_MS })
    const link = `${this.options.origin}/reset?token=${token}`
    this.deliverServiceMail('reset', email, 'Reset your password', '', link,
      `Someone asked to reset the password of your Pelimo account.\n\nOpen this link to choose a new one (valid for one hour):\n${link}\n\nIf it was not you, ignore this e-mail.`)
  }

  async resetPassword(token: string, password: string): Promise<void> {
    const entry = this.linkTokens.get(sha256(token))
    const user = entry && this.users.get(entry.userId)
    if (user) this.checkNewPassword(password, user.email)
    const owner = this.takeLinkToken(token, 'reset')
    owner.passwordHash = await hashPassword(password)
    // The link came by e-mail, so the address is proven; every signed-in device must sign in again.
    this.markVerified(owner)
    this.loginFailures.delete(owner.email)
    this.endSessions([...this.sessions.values()].filter((s) => s.userId === owner.id))
  }

  async changePassword(user: User, session: Session, current: string, next: string): Promise<void> {
    if (!(await verifyPassword(current, user.passwordHash))) {
      // 403, not 401: the token is fine, and a 401 would sign the client out.
      throw new ApiError(403, 'invalid_credentials', 'The current password is wrong')
    }
    this.checkNewPassword(next, user.email)
    user.passwordHash = await hashPassword(next)
    this.endSessions([...this.sessions.values()].filter((s) => s.userId === user.id && s.id !== session.id))
  }

  async deleteUser(user: User, password: string): Promise<void> {
    if (!(await verifyPassword(password, user.passwordHash))) {
      throw new ApiError(403, 'invalid_credentials', 'The password is wrong')
    }
    if (!this.users.has(user.id)) return
    for (const account of this.userAccounts(user)) this.dropAccount(account)
    this.endSessions([...this.sessions.values()].filter((s) => s.userId === user.id))
    this.users.delete(user.id)
    this.usersByEmail.delete(user.email)
    this.codes.delete(user.id)
    this.contacts.delete(user.id)
    for (let i = this.pushSubscriptions.length - 1; i >= 0; i--) {
      if (this.pushSubscriptions[i]!.userId === user.id) this.pushSubscriptions.splice(i, 1)
    }
    this.logEvent('user.deleted', user.id)
  }

  updateProfile(user: User, displayName: string): Record<string, unknown> {
    user.displayName = displayName.trim()
    return this.userRecord(user)
  }

  updateSettings(user: User, changes: Partial<Settings>): Settings {
    user.settings = { ...user.settings, ...changes }
    if (changes.mutedSenders) user.settings.mutedSenders = [...new Set(changes.mutedSenders.map(normalizeEmail))].filter(Boolean)
    this.emit(user.id, 'settings.updated', { ...user.settings })
    return { ...user.settings }
  }

  setSenderMuted(user: User, emailInput: string, muted: boolean): string[] {
    const email = normalizeEmail(emailInput)
    if (!email) throw badRequest('email must not be empty')
    const others = user.settings.mutedSenders.filter((e) => e !== email)
    user.settings = { ...user.settings, mutedSenders: muted ? [...others, email] : others }
    this.emit(user.id, 'settings.updated', { ...user.settings })
    return [...user.settings.mutedSenders]
  }

  isMuted(user: User, email: string): boolean {
    return user.settings.mutedSenders.includes(normalizeEmail(email))
  }

  // ---- mailboxes ----------------------------------------------------------------------------------

  userAccounts(user: User): Account[] {
    return [...this.accounts.values()].filter((a) => a.userId === user.id)
  }

  ownedAccount(user: User, id: string): Account {
    const account = this.accounts.get(id)
    if (!account || account.userId !== user.id) throw notFound('Mailbox')
    return account
  }

  addAccount(fields: Partial<Account> & { userId: string; email: string; imap: ServerSettings; smtp: ServerSettings }): Account {
    const account: Account = {
      id: this.newId('a'),
      displayName: '',
      senderName: '',
      color: '',
      provider: '',
      authType: 'password',
      syncStatus: 'idle',
      syncError: '',
      pausedReason: '',
      lastSyncedAt: null,
      createdAt: this.now(),
      ...fields,
    }
    this.accounts.set(account.id, account)
    return account
  }

  addFolder(fields: Partial<Folder> & { accountId: string; name: string }): Folder {
    const folder: Folder = {
      id: this.newId('f'),
      delimiter: '/',
      displayName: fields.name.split(fields.delimiter || '/').pop() ?? fields.name,
      role: '',
      sortOrder: 100,
      selectable: true,
      unreadCount: 0,
      lastSyncedAt: null,
      ...fields,
      messages: [],
      serverOnly: [],
    }
    this.folders.set(folder.id, folder)
    return folder
  }

  accountFolders(accountId: string): Folder[] {
    return [...this.folders.values()].filter((f) => f.accountId === accountId)
  }

  roleFolder(accountId: string, role: FolderRole): Folder | undefined {
    for (const folder of this.folders.values()) if (folder.accountId === accountId && folder.role === role) return folder
    return undefined
  }

  private publishAccount(account: Account): void {
    this.emit(account.userId, 'account.updated', this.accountRecord(account))
  }

  private publishFolders(account: Account): void {
    this.emit(account.userId, 'folders.updated', {
      accountId: account.id,
      folders: this.accountFolders(account.id).map((f) => this.folderRecord(f)),
    })
  }

  private publishFolder(folder: Folder): void {
    const account = this.accounts.get(folder.accountId)
    if (account) this.emit(account.userId, 'folder.updated', this.folderRecord(folder))
  }

  updateAccount(user: User, id: string, changes: Partial<Pick<Account, 'displayName' | 'senderName' | 'color'>>): Record<string, unknown> {
    const account = this.ownedAccount(user, id)
    Object.assign(account, changes)
    this.publishAccount(account)
    return this.accountRecord(account)
  }

  /** Simulates a synchronisation: "syncing" now, idle (or the mail server's refusal) a moment later. */
  startSync(account: Account): void {
    account.syncStatus = 'syncing'
    account.pausedReason = ''
    this.publishAccount(account)
    this.later(this.options.syncDelayMs, () => {
      if (this.accounts.get(account.id) !== account || account.syncStatus !== 'syncing') return
      if (this.refusedCredentials.has(account.id)) {
        account.syncStatus = 'error'
        account.syncError = account.authType === 'oauth2'
          ? 'The provider revoked access to this mailbox. Sign in again.'
          : 'AUTHENTICATIONFAILED: Invalid credentials (Failure)'
      } else {
        const at = this.now()
        account.syncStatus = 'idle'
        account.syncError = ''
        account.lastSyncedAt = at
        for (const folder of this.accountFolders(account.id)) folder.lastSyncedAt = at
      }
      this.publishAccount(account)
    })
  }

  sync(user: User, id: string): void {
    const account = this.ownedAccount(user, id)
    if (account.syncStatus === 'paused' && account.pausedReason === 'admin') {
      throw new ApiError(409, 'account_paused', 'This mailbox was paused by the administrator')
    }
    if (account.syncStatus === 'paused') this.logEvent('sync.resumed', user.id, { accountId: account.id, by: 'user' })
    this.startSync(account)
  }

  updateCredentials(user: User, id: string, password: string): void {
    const account = this.ownedAccount(user, id)
    if (account.authType === 'oauth2') throw badRequest('This mailbox signs in through its provider, not with a password')
    this.checkMailServerLogin(account.imap, password)
    this.refusedCredentials.delete(account.id)
    if (account.syncStatus === 'error' || account.syncStatus === 'idle') this.startSync(account)
  }

  /** The simulated mail server refuses the password "wrong" and hosts named "unreachable…". */
  private checkMailServerLogin(imap: ServerSettings, password: string): void {
    if (imap.host.startsWith('unreachable.')) {
      throw new ApiError(422, 'connection_failed', `could not connect to ${imap.host}:${imap.port}`)
    }
    if (password === 'wrong') {
      throw new ApiError(422, 'connection_failed', 'IMAP login refused: AUTHENTICATIONFAILED Invalid credentials')
    }
  }

  removeAccount(user: User, id: string): void {
    const account = this.ownedAccount(user, id)
    this.dropAccount(account)
    this.logEvent('mailbox.removed', user.id, { accountId: account.id, provider: account.provider })
    this.emit(user.id, 'resync')
  }

  private dropAccount(account: Account): void {
    for (const folder of this.accountFolders(account.id)) {
      for (const message of [...folder.messages]) this.forget(message)
      this.folders.delete(folder.id)
    }
    for (const [id, draft] of this.drafts) if (draft.accountId === account.id) this.drafts.delete(id)
    this.accounts.delete(account.id)
    this.refusedCredentials.delete(account.id)
  }

  autoconfig(emailInput: string): Record<string, unknown> {
    const email = emailInput.trim()
    if (!isEmail(email)) throw new ApiError(400, 'invalid_email', 'Enter a valid e-mail address')
    const domain = domainOf(email)
    if (NO_IMAP_DOMAINS.has(domain)) throw new ApiError(422, 'unsupported_provider', `${domain} does not offer IMAP access`)
    const known = PROVIDERS.find((p) => p.domains.includes(domain))
    if (known) {
      return {
        provider: known.key,
        notes: [...known.notes],
        imap: { host: known.imap, port: 993, security: 'tls', username: email },
        smtp: { host: known.smtp, port: known.smtpPort, security: known.smtpPort === 587 ? 'starttls' : 'tls', username: email },
      }
    }
    // A domain of the local test network behaves like a company server with published settings.
    if (domain.endsWith('.test') && !domain.startsWith('unknown')) {
      return {
        provider: 'custom',
        notes: [],
        imap: { host: `imap.${domain}`, port: 993, security: 'tls', username: email },
        smtp: { host: `smtp.${domain}`, port: 465, security: 'tls', username: email },
      }
    }
    throw new ApiError(422, 'autoconfig_failed', `No mail server settings were found for ${domain}`)
  }

  createAccount(user: User, email: string, password: string, displayName: string, imap?: ServerSettings, smtp?: ServerSettings): Account {
    const address = email.trim()
    if (!isEmail(address)) throw new ApiError(400, 'invalid_email', 'Enter a valid e-mail address')
    if (this.userAccounts(user).some((a) => normalizeEmail(a.email) === normalizeEmail(address))) {
      throw new ApiError(409, 'account_exists', 'This mailbox is already added')
    }
    let provider = 'custom'
    if (!imap || !smtp) {
      const found = this.autoconfig(address) as { provider: string; imap: ServerSettings; smtp: ServerSettings }
      imap = found.imap
      smtp = found.smtp
      provider = found.provider
    } else {
      provider = PROVIDERS.find((p) => p.domains.includes(domainOf(address)))?.key ?? ''
    }
    if (NO_IMAP_DOMAINS.has(domainOf(address))) throw new ApiError(422, 'unsupported_provider', 'This provider does not offer IMAP access')
    this.checkMailServerLogin(imap, password)
    const account = this.addAccount({ userId: user.id, email: address, displayName: displayName.trim(), provider, imap, smtp })
    this.finishNewAccount(user, account)
    return account
  }

  /** A freshly connected mailbox: standard folders, a little mail, then its first synchronisation. */
  private finishNewAccount(user: User, account: Account): void {
    const roles: [string, FolderRole][] = [['INBOX', 'inbox'], ['Sent', 'sent'], ['Drafts', 'drafts'], ['Archive', 'archive'], ['Junk', 'junk'], ['Trash', 'trash']]
    roles.forEach(([name, role], index) => this.addFolder({ accountId: account.id, name, role, sortOrder: index }))
    const inbox = this.roleFolder(account.id, 'inbox')!
    const at = this.now()
    this.placeMessage(inbox, this.composeMessage(account, {
      from: { name: 'Pelimo', email: 'hello@pelimo.test' },
      to: [{ name: '', email: account.email }],
      subject: 'Your mailbox is connected',
      text: `Hello,\n\n${account.email} is now connected to Pelimo. New mail will appear here as it arrives.\n\nThe Pelimo team`,
      date: at - 60_000,
    }))
    this.logEvent('mailbox.added', user.id, { accountId: account.id, provider: account.provider, authType: account.authType })
    this.publishAccount(account)
    this.publishFolders(account)
    this.startSync(account)
  }

  // ---- OAuth --------------------------------------------------------------------------------------

  oauthStart(user: User, provider: 'google' | 'microsoft', email: string): string {
    const state = newSecret()
    this.oauthStates.set(sha256(state), { userId: user.id, provider, email: email.trim(), expiresAt: this.now() + OAUTH_STATE_LIFETIME_MS })
    return state
  }

  oauthPending(state: string): OAuthState | null {
    const entry = this.oauthStates.get(sha256(state))
    return entry && entry.expiresAt >= this.now() && this.users.has(entry.userId) ? entry : null
  }

  /** The user cancelled on the consent page: the request cannot be used any more. */
  oauthDiscard(state: string): void {
    this.oauthStates.delete(sha256(state))
  }

  /** The provider allowed access: connect the mailbox, or renew the access of one already connected. */
  oauthComplete(state: string, emailInput: string): Account {
    const entry = this.oauthPending(state)
    if (!entry) throw new ApiError(400, 'invalid_token', 'The sign-in request is invalid or has expired')
    const email = emailInput.trim()
    if (!isEmail(email)) throw new ApiError(400, 'invalid_email', 'Enter a valid e-mail address')
    this.oauthStates.delete(sha256(state))
    const user = this.users.get(entry.userId)!
    const existing = this.userAccounts(user).find((a) => normalizeEmail(a.email) === normalizeEmail(email))
    if (existing) {
      this.refusedCredentials.delete(existing.id)
      existing.authType = 'oauth2'
      this.startSync(existing)
      return existing
    }
    const google = entry.provider === 'google'
    const account = this.addAccount({
      userId: user.id,
      email,
      provider: google ? 'gmail' : 'outlook',
      authType: 'oauth2',
      imap: { host: google ? 'imap.gmail.com' : 'outlook.office365.com', port: 993, security: 'tls', username: email },
      smtp: { host: google ? 'smtp.gmail.com' : 'smtp.office365.com', port: google ? 465 : 587, security: google ? 'tls' : 'starttls', username: email },
    })
    this.finishNewAccount(user, account)
    return account
  }

  // ---- folders ------------------------------------------------------------------------------------

  userFolders(user: User): Record<string, unknown>[] {
    const mine = new Set(this.userAccounts(user).map((a) => a.id))
    return [...this.folders.values()].filter((f) => mine.has(f.accountId)).map((f) => this.folderRecord(f))
  }

  ownedFolder(user: User, id: string): Folder {
    const folder = this.folders.get(id)
    const account = folder && this.accounts.get(folder.accountId)
    if (!folder || !account || account.userId !== user.id) throw notFound('Folder')
    return folder
  }

  private checkFolderName(name: string, delimiter: string): string {
    const trimmed = name.trim()
    if (!trimmed) throw badRequest('name must not be empty')
    if (trimmed.length > 200) throw badRequest('name is too long')
    if (trimmed.includes(delimiter || '/')) throw badRequest(`name must not contain "${delimiter || '/'}"`)
    return trimmed
  }

  createFolder(user: User, accountId: string, name: string, parentId?: string): Folder {
    const account = this.ownedAccount(user, accountId)
    const parent = parentId === undefined ? undefined : this.ownedFolder(user, parentId)
    if (parent && parent.accountId !== account.id) throw badRequest('The parent folder belongs to another mailbox')
    const delimiter = parent?.delimiter ?? this.accountFolders(account.id)[0]?.delimiter ?? '/'
    const leaf = this.checkFolderName(name, delimiter)
    const fullName = parent ? `${parent.name}${delimiter || '/'}${leaf}` : leaf
    if (this.accountFolders(account.id).some((f) => f.name.toLowerCase() === fullName.toLowerCase())) {
      throw new ApiError(409, 'folder_exists', 'A folder with this name already exists')
    }
    const folder = this.addFolder({ accountId: account.id, name: fullName, delimiter, displayName: leaf, sortOrder: 100, lastSyncedAt: this.now() })
    this.publishFolders(account)
    return folder
  }

  renameFolder(user: User, id: string, name: string): void {
    const folder = this.ownedFolder(user, id)
    if (folder.role) throw badRequest('Folders with a special role cannot be renamed')
    const delimiter = folder.delimiter || '/'
    const leaf = this.checkFolderName(name, folder.delimiter)
    const cut = folder.name.lastIndexOf(delimiter)
    const fullName = (cut >= 0 ? folder.name.slice(0, cut + delimiter.length) : '') + leaf
    const siblings = this.accountFolders(folder.accountId).filter((f) => f !== folder)
    if (siblings.some((f) => f.name.toLowerCase() === fullName.toLowerCase())) {
      throw new ApiError(409, 'folder_exists', 'A folder with this name already exists')
    }
    const oldPrefix = folder.name + delimiter
    for (const child of siblings) {
      if (child.name.startsWith(oldPrefix)) child.name = fullName + delimiter + child.name.slice(oldPrefix.length)
    }
    folder.name = fullName
    folder.displayName = leaf
    this.publishFolders(this.accounts.get(folder.accountId)!)
  }

  deleteFolder(user: User, id: string): void {
    const folder = this.ownedFolder(user, id)
    if (folder.role) throw badRequest('Folders with a special role cannot be deleted')
    const prefix = folder.name + (folder.delimiter || '/')
    const doomed = this.accountFolders(folder.accountId).filter((f) => f === folder || f.name.startsWith(prefix))
    const ids: string[] = []
    for (const f of doomed) {
      for (const message of [...f.messages]) {
        ids.push(message.id)
        this.forget(message)
      }
      this.folders.delete(f.id)
    }
    if (ids.length) this.emit(user.id, 'messages.deleted', { ids })
    this.publishFolders(this.accounts.get(folder.accountId)!)
  }

  // ---- messages: storage --------------------------------------------------------------------------

  /** Builds a message for an account (not yet placed in a folder). */
  composeMessage(account: Account, input: NewMessage): StoredMessage {
    const id = this.newId('m')
    const attachments = (input.attachments ?? []).map((a, index) => ({ ...a, part: String(index + 1) }))
    const body: MessageBody = { text: input.text, html: input.html ?? '' }
    return {
      id,
      accountId: account.id,
      folderId: '',
      threadId: input.threadId ?? this.newId('t'),
      from: input.from,
      to: input.to ?? [{ name: '', email: account.email }],
      cc: input.cc ?? [],
      bcc: [],
      replyTo: [],
      subject: input.subject,
      snippet: snippetOf(body),
      date: input.date ?? this.now(),
      seen: input.seen ?? false,
      flagged: input.flagged ?? false,
      answered: false,
      body,
      attachments,
      size: messageSize(body, attachments),
      draftId: '',
    }
  }

  /** Puts a message into a folder and every index (unread count, conversation, contacts). */
  placeMessage(folder: Folder, message: StoredMessage): void {
    message.folderId = folder.id
    message.accountId = folder.accountId
    insertSorted(folder.messages, message)
    this.index(folder, message)
  }

  private index(folder: Folder, message: StoredMessage): void {
    this.messages.set(message.id, message)
    if (!message.seen) folder.unreadCount++
    let thread = this.threads.get(message.threadId)
    if (!thread) this.threads.set(message.threadId, (thread = new Set()))
    thread.add(message)
    const account = this.accounts.get(folder.accountId)
    if (account) this.noteContacts(account.userId, message)
  }

  /** Loads many messages at once (seed data): one sort per folder instead of one insertion each. */
  loadMessages(folder: Folder, messages: StoredMessage[], serverOnly: StoredMessage[] = []): void {
    for (const message of messages) {
      message.folderId = folder.id
      message.accountId = folder.accountId
      folder.messages.push(message)
      this.index(folder, message)
    }
    folder.messages.sort(compareKeys)
    for (const message of serverOnly) {
      message.folderId = folder.id
      message.accountId = folder.accountId
      if (!message.seen) folder.unreadCount++
    }
    folder.serverOnly.push(...serverOnly)
    folder.serverOnly.sort(compareKeys)
  }

  /** A message that existed only on the mail server is now held by the service as well. */
  private admit(folder: Folder, message: StoredMessage): void {
    removeFrom(folder.serverOnly, message)
    if (!message.seen) folder.unreadCount--
    this.placeMessage(folder, message)
  }

  private unplace(message: StoredMessage): Folder | undefined {
    const folder = this.folders.get(message.folderId)
    if (!folder) return undefined
    removeFrom(folder.messages, message)
    if (!message.seen) folder.unreadCount--
    return folder
  }

  /** Removes a message from the service entirely. */
  private forget(message: StoredMessage): void {
    this.unplace(message)
    this.messages.delete(message.id)
    const thread = this.threads.get(message.threadId)
    thread?.delete(message)
    if (thread && thread.size === 0) this.threads.delete(message.threadId)
    if (message.draftId) this.drafts.delete(message.draftId)
  }

  private setSeen(message: StoredMessage, seen: boolean): boolean {
    if (message.seen === seen) return false
    message.seen = seen
    const folder = this.folders.get(message.folderId)
    if (folder) folder.unreadCount += seen ? -1 : 1
    return true
  }

  private moveTo(message: StoredMessage, target: Folder): void {
    this.unplace(message)
    message.folderId = target.id
    insertSorted(target.messages, message)
    if (!message.seen) target.unreadCount++
  }

  ownedMessage(user: User, id: string): StoredMessage {
    const message = this.messages.get(id)
    const account = message && this.accounts.get(message.accountId)
    if (!message || !account || account.userId !== user.id) throw notFound('Message')
    return message
  }

  attachment(user: User, messageId: string, part: string): StoredAttachment {
    const found = this.ownedMessage(user, messageId).attachments.find((a) => a.part === part)
    if (!found) throw notFound('Part')
    return found
  }

  // ---- messages: contacts -------------------------------------------------------------------------

  private noteContacts(userId: string, message: StoredMessage): void {
    let book = this.contacts.get(userId)
    if (!book) this.contacts.set(userId, (book = new Map()))
    for (const address of [message.from, ...message.to, ...message.cc]) {
      const key = normalizeEmail(address.email)
      if (!key) continue
      const known = book.get(key)
      if (known) {
        known.count++
        if (message.date >= known.last) {
          known.last = message.date
          if (address.name) known.name = address.name
        } else if (!known.name) known.name = address.name
      } else {
        book.set(key, { name: address.name, email: address.email.trim(), count: 1, last: message.date })
      }
    }
  }

  searchContacts(user: User, q: string, limit: number): Address[] {
    const own = new Set(this.userAccounts(user).map((a) => normalizeEmail(a.email)))
    const needle = q.trim().toLowerCase()
    const found: Contact[] = []
    for (const [key, contact] of this.contacts.get(user.id) ?? []) {
      if (own.has(key)) continue
      const name = contact.name.toLowerCase()
      if (!needle || key.startsWith(needle) || name.startsWith(needle) || name.split(/\s+/).some((w) => w.startsWith(needle)) || key.includes(needle)) {
        found.push(contact)
      }
    }
    found.sort((a, b) => b.count - a.count || b.last - a.last || a.email.localeCompare(b.email))
    return found.slice(0, limit).map((c) => ({ name: c.name, email: c.email }))
  }

  // ---- messages: lists ----------------------------------------------------------------------------

  listMessages(user: User, query: MessageQuery): Record<string, unknown> {
    const accounts = this.userAccounts(user)
    if (query.account !== undefined) this.ownedAccount(user, query.account)
    const inAccount = (a: Account) => query.account === undefined || a.id === query.account
    let folders: Folder[]
    let flaggedView = false
    if (query.folder !== undefined) {
      folders = [this.ownedFolder(user, query.folder)]
    } else if (query.role !== undefined && query.role !== '') {
      folders = accounts.filter(inAccount).flatMap((a) => this.accountFolders(a.id).filter((f) => f.role === query.role))
    } else if (query.flagged) {
      flaggedView = true
      folders = accounts.filter(inAccount).flatMap((a) => this.accountFolders(a.id).filter((f) => f.role !== 'trash' && f.role !== 'junk'))
    } else {
      folders = accounts.filter(inAccount).flatMap((a) => this.accountFolders(a.id).filter((f) => f.role === 'inbox'))
    }
    let after: OrderKey | null = null
    if (query.cursor) {
      after = decodeCursor(query.cursor)
      if (!after) throw new ApiError(400, 'invalid_cursor', 'The cursor is not valid')
    }
    const needle = query.q.trim().toLowerCase()
    const single = folders.length === 1 && !flaggedView ? folders[0]! : undefined

    if (needle && query.deep) {
      // The second search pass also looks at the mail server, and keeps what it finds.
      for (const folder of folders) {
        for (const message of [...folder.serverOnly]) if (matchesText(message, needle)) this.admit(folder, message)
      }
    }
    if (single && query.older && after) {
      // Continue beyond the service's copy: fetch the next older messages from the mail server.
      const wanted = query.limit - this.countAfter(single, after)
      for (const message of single.serverOnly.slice(0, Math.max(0, wanted))) this.admit(single, message)
    }

    const scope = new Set(folders)
    const inScope = (m: StoredMessage) => scope.has(this.folders.get(m.folderId)!) && (!flaggedView || m.flagged)
    const matches = (m: StoredMessage) =>
      (!query.unread || !m.seen) && (!query.flagged || m.flagged) && (!needle || matchesText(m, needle))
    const filtered = query.unread || query.flagged || needle !== ''
    const rows: Record<string, unknown>[] = []
    let last: StoredMessage | undefined
    let hasMore = false
    for (const message of mergeNewestFirst(folders.map((f) => f.messages), after)) {
      if (flaggedView && !message.flagged) continue
      let row: Record<string, unknown> | null = null
      if (query.threads) {
        // Cheap test first: most conversations of a long mailbox have no member that passes a filter.
        if (filtered && !this.someInThread(message, (m) => inScope(m) && matches(m))) continue
        const group = this.threadIn(message, inScope)
        if (group[0] !== message || (filtered && !group.some(matches))) continue
        row = { ...this.summary(message), thread: threadRecord(group) }
      } else if (matches(message)) {
        row = this.summary(message)
      }
      if (!row) continue
      if (rows.length === query.limit) {
        hasMore = true
        break
      }
      rows.push(row)
      last = message
    }
    const reply: Record<string, unknown> = { items: rows }
    if (hasMore && last) {
      reply.nextCursor = encodeCursor(last)
    } else if (single && single.serverOnly.length && !needle && !query.unread) {
      reply.nextCursor = encodeCursor(last ?? after ?? { date: 8.64e15, id: '' })
      reply.more = 'server'
    } else {
      reply.nextCursor = ''
    }
    return reply
  }

  private countAfter(folder: Folder, after: OrderKey): number {
    return folder.messages.length - indexAfter(folder.messages, after)
  }

  private someInThread(message: StoredMessage, test: (m: StoredMessage) => boolean): boolean {
    for (const member of this.threads.get(message.threadId) ?? [message]) if (test(member)) return true
    return false
  }

  /** The messages of a message's conversation that satisfy `keep`, newest first. */
  private threadIn(message: StoredMessage, keep: (m: StoredMessage) => boolean): StoredMessage[] {
    const members = [...(this.threads.get(message.threadId) ?? [message])].filter(keep)
    return members.sort(compareKeys)
  }

  thread(user: User, threadId: string, includeTrash: boolean): Record<string, unknown> {
    const mine = new Set(this.userAccounts(user).map((a) => a.id))
    const all = [...(this.threads.get(threadId) ?? [])].filter((m) => mine.has(m.accountId))
    if (!all.length) throw notFound('Conversation')
    const members = all.filter((m) => {
      const role = this.folders.get(m.folderId)?.role
      return includeTrash || (role !== 'trash' && role !== 'junk')
    })
    members.sort((a, b) => compareKeys(b, a))
    return { items: members.map((m) => ({ ...this.summary(m), replyTo: m.replyTo, attachments: this.attachmentRecords(m) })) }
  }

  // ---- messages: actions --------------------------------------------------------------------------

  act(user: User, ids: string[], action: MessageAction, folderId?: string): void {
    if (!ids.length) throw badRequest('ids must not be empty')
    const messages = [...new Set(ids)].map((id) => this.ownedMessage(user, id))
    let target: Folder | undefined
    if (action === 'move') {
      if (folderId === undefined) throw badRequest('folderId is required for "move"')
      target = this.ownedFolder(user, folderId)
      if (!target.selectable) throw badRequest('This folder cannot hold messages')
      if (messages.some((m) => m.accountId !== target!.accountId)) throw badRequest('Messages can only be moved within their own mailbox')
    }
    const role = TARGET_ROLE[action]
    const targets = new Map<string, Folder>()
    if (role) {
      for (const accountId of new Set(messages.map((m) => m.accountId))) {
        const folder = this.roleFolder(accountId, role) ?? (role === 'archive' ? this.roleFolder(accountId, 'all') : undefined)
        if (!folder) throw new ApiError(409, 'no_folder', `This mailbox has no ${role} folder`)
        targets.set(accountId, folder)
      }
    }
    // Every check is done: from here on the action cannot fail halfway.
    const touched = new Set<Folder>()
    const note = (m: StoredMessage) => touched.add(this.folders.get(m.folderId)!)
    switch (action) {
      case 'read':
      case 'unread':
        for (const m of messages) {
          if (this.setSeen(m, action === 'read')) {
            note(m)
            this.emit(user.id, 'message.flags', { id: m.id, seen: m.seen, folderId: m.folderId })
          }
        }
        break
      case 'flag':
      case 'unflag':
        for (const m of messages) {
          if (m.flagged === (action === 'flag')) continue
          m.flagged = action === 'flag'
          this.emit(user.id, 'message.flags', { id: m.id, flagged: m.flagged, folderId: m.folderId })
        }
        break
      case 'delete': {
        for (const m of messages) {
          note(m)
          this.forget(m)
        }
        this.emit(user.id, 'messages.deleted', { ids: messages.map((m) => m.id) })
        break
      }
      default: {
        const moved = messages.filter((m) => {
          const destination = target ?? targets.get(m.accountId)!
          return m.folderId !== destination.id
        })
        for (const m of moved) {
          const destination = target ?? targets.get(m.accountId)!
          note(m)
          this.moveTo(m, destination)
          touched.add(destination)
        }
        if (moved.length) {
          this.emit(user.id, 'messages.deleted', { ids: moved.map((m) => m.id) })
          for (const m of moved) this.emit(user.id, 'message.new', { message: this.summary(m), notify: false })
        }
      }
    }
    for (const folder of touched) if (this.folders.has(folder.id)) this.publishFolder(folder)
  }

  readAll(user: User, scope: { folderId?: string; role?: string }): number {
    let folders: Folder[]
    if (scope.folderId !== undefined) folders = [this.ownedFolder(user, scope.folderId)]
    else if (scope.role === 'inbox') folders = this.userAccounts(user).flatMap((a) => this.accountFolders(a.id).filter((f) => f.role === 'inbox'))
    else throw badRequest('Give folderId, or role "inbox"')
    let updated = 0
    for (const folder of folders) {
      const ids: string[] = []
      for (const m of folder.messages) if (this.setSeen(m, true)) ids.push(m.id)
      // Messages only on the mail server are marked there as well.
      for (const m of folder.serverOnly) {
        if (!m.seen) {
          m.seen = true
          folder.unreadCount--
          updated++
        }
      }
      updated += ids.length
      if (ids.length) this.emit(user.id, 'folder.read', { ids, folderId: folder.id })
      this.publishFolder(folder)
    }
    return updated
  }

  // ---- delivery -----------------------------------------------------------------------------------

  /** New mail arrives in a folder: it is stored, announced, and pushed to the user's devices. */
  deliver(folder: Folder, message: StoredMessage, notifyWanted: boolean): void {
    // Mail filed as junk arrives quietly.
    const notify = notifyWanted && folder.role !== 'junk' && folder.role !== 'trash'
    this.placeMessage(folder, message)
    const account = this.accounts.get(folder.accountId)!
    const user = this.users.get(account.userId)
    this.emit(account.userId, 'message.new', { message: this.summary(message), notify })
    this.publishFolder(folder)
    if (!notify || !user || user.settings.notifications === false || this.isMuted(user, message.from.email)) return
    for (const subscription of this.pushSubscriptions.filter((s) => s.userId === user.id)) {
      this.pushDeliveries.push({
        userId: user.id,
        kind: subscription.kind,
        key: subscription.key,
        payload: {
          title: message.from.name || message.from.email,
          body: message.subject || message.snippet,
          id: message.id,
          folderId: folder.id,
          userId: user.id,
        },
        createdAt: new Date(this.now()).toISOString(),
      })
    }
  }

  // ---- drafts and sending -------------------------------------------------------------------------

  private draftMessage(account: Account, user: User, draft: Draft, existing?: StoredMessage): StoredMessage {
    const body: MessageBody = { text: draft.text, html: draft.html }
    const replied = draft.replyTo ? this.messages.get(draft.replyTo) : undefined
    const message = existing ?? this.composeMessage(account, { from: { name: '', email: account.email }, subject: '', text: '' })
    Object.assign(message, {
      from: { name: account.senderName || user.displayName, email: account.email },
      to: draft.to,
      cc: draft.cc,
      bcc: draft.bcc,
      subject: draft.subject,
      body,
      snippet: snippetOf(body),
      date: this.now(),
      seen: true,
      draftId: draft.id,
      size: messageSize(body, []),
    })
    if (!existing && replied && replied.accountId === account.id) message.threadId = replied.threadId
    return message
  }

  createDraft(user: User, fields: Omit<Draft, 'id' | 'userId' | 'messageId'>): Record<string, unknown> {
    const account = this.ownedAccount(user, fields.accountId)
    const folder = this.roleFolder(account.id, 'drafts')
    if (!folder) throw new ApiError(409, 'no_folder', 'This mailbox has no drafts folder')
    const draft: Draft = { ...fields, id: this.newId('d'), userId: user.id, messageId: '' }
    const message = this.draftMessage(account, user, draft)
    draft.messageId = message.id
    this.drafts.set(draft.id, draft)
    this.deliver(folder, message, false)
    return { id: draft.id, messageId: message.id }
  }

  ownedDraft(user: User, id: string): Draft {
    const draft = this.drafts.get(id)
    if (!draft || draft.userId !== user.id) throw notFound('Draft')
    return draft
  }

  updateDraft(user: User, id: string, fields: Omit<Draft, 'id' | 'userId' | 'messageId'>): Record<string, unknown> {
    const draft = this.ownedDraft(user, id)
    const account = this.ownedAccount(user, fields.accountId)
    const old = this.messages.get(draft.messageId)
    Object.assign(draft, fields)
    if (old && old.accountId === account.id) {
      // The stored copy is replaced by the new text; its place in the list follows the new date.
      const folder = this.unplace(old)!
      this.draftMessage(account, user, draft, old)
      insertSorted(folder.messages, old)
      this.emit(user.id, 'message.updated', { message: this.summary(old) })
    } else {
      if (old) {
        this.forget(old)
        this.emit(user.id, 'messages.deleted', { ids: [old.id] })
      }
      const folder = this.roleFolder(account.id, 'drafts')
      if (!folder) throw new ApiError(409, 'no_folder', 'This mailbox has no drafts folder')
      const message = this.draftMessage(account, user, draft)
      draft.messageId = message.id
      this.drafts.set(draft.id, draft)
      this.deliver(folder, message, false)
    }
    return { id: draft.id, messageId: draft.messageId }
  }

  draftRecord(draft: Draft): Record<string, unknown> {
    const record: Record<string, unknown> = {
      id: draft.id,
      accountId: draft.accountId,
      mode: draft.mode,
      to: draft.to,
      cc: draft.cc,
      bcc: draft.bcc,
      subject: draft.subject,
      text: draft.text,
      html: draft.html,
    }
    if (draft.replyTo) record.replyTo = draft.replyTo
    return record
  }

  draftByMessage(user: User, messageId: string): Record<string, unknown> {
    const message = this.ownedMessage(user, messageId)
    const draft = message.draftId ? this.drafts.get(message.draftId) : undefined
    if (!draft) throw notFound('Draft')
    return this.draftRecord(draft)
  }

  deleteDraft(user: User, id: string): void {
    const draft = this.ownedDraft(user, id)
    const message = this.messages.get(draft.messageId)
    this.drafts.delete(draft.id)
    if (message) {
      const folder = this.folders.get(message.folderId)
      this.forget(message)
      this.emit(user.id, 'messages.deleted', { ids: [message.id] })
      if (folder) this.publishFolder(folder)
    }
  }

  send(user: User, outgoing: OutgoingMessage): Record<string, unknown> {
    const account = this.ownedAccount(user, outgoing.accountId)
    const recipients = [...outgoing.to, ...outgoing.cc, ...outgoing.bcc]
    if (!recipients.length) throw new ApiError(400, 'no_recipients', 'Add at least one recipient')
    const bad = recipients.find((r) => !isEmail(r.email))
    if (bad) throw new ApiError(400, 'invalid_recipient', `Invalid address: ${bad.email}`, { email: bad.email })
    const original = outgoing.replyTo ? this.ownedMessage(user, outgoing.replyTo) : undefined
    const draft = outgoing.draftId ? this.ownedDraft(user, outgoing.draftId) : undefined
    const refused = recipients.find((r) => domainOf(r.email) === 'bounce.test')
    if (refused) throw new ApiError(502, 'send_failed', `550 5.1.1 ${refused.email}: mailbox unavailable`)
    if (account.syncStatus === 'error') throw new ApiError(502, 'send_failed', account.syncError || 'The mail server refused the login')

    const from = { name: account.senderName || user.displayName, email: account.email }
    const attachments = outgoing.files.map((f) => ({ filename: f.filename, contentType: f.contentType, inline: false, contentId: '', data: f.data }))
    const input: NewMessage = {
      from,
      to: outgoing.to,
      cc: outgoing.cc,
      subject: outgoing.subject,
      text: outgoing.text,
      html: outgoing.html,
      seen: true,
      attachments,
      threadId: original?.accountId === account.id ? original.threadId : undefined,
    }
    const sentFolder = this.roleFolder(account.id, 'sent')
    const sent = this.composeMessage(account, input)
    sent.bcc = outgoing.bcc
    if (sentFolder) this.deliver(sentFolder, sent, false)
    if (original && !original.answered) {
      original.answered = true
      this.emit(user.id, 'message.flags', { id: original.id, answered: true, folderId: original.folderId })
    }
    if (draft) this.deleteDraft(user, draft.id)

    // Mail to an address this service holds lands in that mailbox's inbox.
    const seenAccounts = new Set<string>()
    for (const recipient of recipients) {
      for (const target of this.accounts.values()) {
        if (normalizeEmail(target.email) !== normalizeEmail(recipient.email) || seenAccounts.has(target.id)) continue
        seenAccounts.add(target.id)
        const inbox = this.roleFolder(target.id, 'inbox')
        if (!inbox) continue
        const sameThread = target.id === account.id && original ? original.threadId : undefined
        const copy = this.composeMessage(target, { ...input, seen: false, threadId: sameThread })
        copy.bcc = []
        this.deliver(inbox, copy, true)
      }
    }
    this.deliverServiceMail('message', recipients.map((r) => r.email).join(', '), outgoing.subject, '', '', outgoing.text,
      from.name ? `${from.name} <${from.email}>` : from.email)
    return { id: sent.id }
  }

  // ---- push ---------------------------------------------------------------------------------------

  subscribePush(user: User, kind: PushSubscription['kind'], key: string, subscription: unknown): void {
    const index = this.pushSubscriptions.findIndex((s) => s.kind === kind && s.key === key)
    if (index >= 0) this.pushSubscriptions.splice(index, 1)
    this.pushSubscriptions.push({ userId: user.id, kind, key, subscription, createdAt: this.now() })
  }

  unsubscribePush(user: User, key: string, kind?: string): void {
    for (let i = this.pushSubscriptions.length - 1; i >= 0; i--) {
      const s = this.pushSubscriptions[i]!
      if (s.userId === user.id && s.key === key && (kind === undefined || s.kind === kind)) this.pushSubscriptions.splice(i, 1)
    }
  }

  // ---- administration -----------------------------------------------------------------------------

  requireAdmin(user: User): void {
    if (!user.isAdmin) throw forbidden()
  }

  private usage(account: Account): { messages: number; messagesBytes: number; bodiesBytes: number } {
    let messages = 0
    let messagesBytes = 0
    let bodiesBytes = 0
    for (const folder of this.accountFolders(account.id)) {
      for (const m of folder.messages) {
        messages++
        messagesBytes += 400 + m.subject.length + m.snippet.length
        bodiesBytes += m.size
      }
    }
    return { messages, messagesBytes, bodiesBytes }
  }

  adminOverview(): Record<string, unknown> {
    const at = this.now()
    const users = [...this.users.values()]
    const accounts = [...this.accounts.values()]
    const activeSince = (ms: number) => users.filter((u) => u.lastActiveAt !== null && u.lastActiveAt >= at - ms).length
    const pausedByReason: Record<string, number> = {}
    const byProvider: Record<string, number> = {}
    for (const a of accounts) {
      if (a.syncStatus === 'paused') pausedByReason[a.pausedReason || 'admin'] = (pausedByReason[a.pausedReason || 'admin'] ?? 0) + 1
      const provider = a.provider === 'custom' ? '' : a.provider
      byProvider[provider] = (byProvider[provider] ?? 0) + 1
    }
    let messages = 0
    let messagesBytes = 0
    let bodiesBytes = 0
    for (const a of accounts) {
      const u = this.usage(a)
      messages += u.messages
      messagesBytes += u.messagesBytes
      bodiesBytes += u.bodiesBytes
    }
    const signups = new Map<string, number>()
    for (const u of users) {
      if (u.createdAt < at - 30 * DAY_MS) continue
      const day = new Date(u.createdAt).toISOString().slice(0, 10)
      signups.set(day, (signups.get(day) ?? 0) + 1)
    }
    const funnel: Record<string, number> = {}
    for (const e of this.events) if (e.createdAt >= at - 30 * DAY_MS) funnel[e.type] = (funnel[e.type] ?? 0) + 1
    return {
      generatedAt: new Date(at).toISOString(),
      overview: {
        users: {
          total: users.length,
          verified: users.filter((u) => u.emailVerified).length,
          new30d: users.filter((u) => u.createdAt >= at - 30 * DAY_MS).length,
          active1d: activeSince(DAY_MS),
          active7d: activeSince(7 * DAY_MS),
          active30d: activeSince(30 * DAY_MS),
        },
        accounts: {
          total: accounts.length,
          running: accounts.filter((a) => a.syncStatus !== 'paused' && a.syncStatus !== 'error').length,
          errors: accounts.filter((a) => a.syncStatus === 'error').length,
          pausedByReason,
          byProvider,
        },
        storage: {
          databaseBytes: messagesBytes + bodiesBytes + users.length * 2048 + this.events.length * 256,
          messages,
          messagesBytes,
          bodies: messages,
          bodiesBytes,
        },
        signupsByDay: [...signups].sort(([a], [b]) => a.localeCompare(b)).map(([day, count]) => ({ day, count })),
      },
      funnel30d: funnel,
      policy: { inactivePauseAfterHours: INACTIVE_PAUSE_AFTER_HOURS },
    }
  }

  adminUsers(q: string, before: number | null, limit: number): Record<string, unknown> {
    const needle = q.trim().toLowerCase()
    const items = [...this.users.values()]
      .filter((u) => (before === null || u.createdAt < before) && (!needle || u.email.includes(needle) || u.displayName.toLowerCase().includes(needle)))
      .sort((a, b) => b.createdAt - a.createdAt)
      .slice(0, limit)
      .map((u) => {
        const accounts = this.userAccounts(u)
        return {
          id: u.id,
          email: u.email,
          displayName: u.displayName,
          emailVerified: u.emailVerified,
          isAdmin: u.isAdmin,
          accounts: accounts.length,
          paused: accounts.filter((a) => a.syncStatus === 'paused').length,
          syncErrors: accounts.filter((a) => a.syncStatus === 'error').length,
          sessions: [...this.sessions.values()].filter((s) => s.userId === u.id).length,
          lastActiveAt: iso(u.lastActiveAt),
          createdAt: iso(u.createdAt),
        }
      })
    return { items }
  }

  private adminAccountRow(a: Account): Record<string, unknown> {
    const row: Record<string, unknown> = {
      id: a.id,
      email: a.email,
      displayName: a.displayName,
      provider: a.provider,
      authType: a.authType,
      syncStatus: a.syncStatus,
      lastSyncedAt: iso(a.lastSyncedAt),
      imap: { host: a.imap.host },
      usage: this.usage(a),
    }
    if (a.pausedReason) row.pausedReason = a.pausedReason
    if (a.syncError) row.syncError = a.syncError
    return row
  }

  eventRecord(e: ServiceEvent): Record<string, unknown> {
    const record: Record<string, unknown> = { id: e.id, createdAt: iso(e.createdAt), type: e.type, props: e.props }
    if (e.userId) record.userId = e.userId
    return record
  }

  adminUser(id: string): Record<string, unknown> {
    const user = this.users.get(id)
    if (!user) throw notFound('User')
    return {
      user: {
        id: user.id,
        email: user.email,
        displayName: user.displayName,
        isAdmin: user.isAdmin,
        emailVerified: user.emailVerified,
        createdAt: iso(user.createdAt),
        lastActiveAt: iso(user.lastActiveAt),
      },
      sessions: [...this.sessions.values()].filter((s) => s.userId === id).map((s) => this.sessionRecord(s)),
      pushDevices: this.pushSubscriptions.filter((s) => s.userId === id).length,
      accounts: this.userAccounts(user).map((a) => this.adminAccountRow(a)),
      events: this.events.filter((e) => e.userId === id).slice(-20).reverse().map((e) => this.eventRecord(e)),
    }
  }

  adminPause(operator: User, id: string, pause: boolean): void {
    const account = this.accounts.get(id)
    if (!account) throw notFound('Mailbox')
    if (pause) {
      account.syncStatus = 'paused'
      account.pausedReason = 'admin'
      this.logEvent('sync.paused', account.userId, { accountId: id, reason: 'admin', by: operator.id })
      this.publishAccount(account)
    } else {
      if (account.syncStatus !== 'paused') return
      this.logEvent('sync.resumed', account.userId, { accountId: id, by: operator.id })
      this.startSync(account)
    }
  }

  adminEvents(type: string, userId: string, before: string, limit: number): Record<string, unknown> {
    let end = this.events.length
    if (before) {
      const seq = /^ev(\d{8})$/.exec(before)
      if (!seq) throw badRequest('before must be the id of an event')
      end = Math.min(end, Number(seq[1]) - 1)
    }
    const items: Record<string, unknown>[] = []
    for (let i = end - 1; i >= 0 && items.length < limit; i--) {
      const e = this.events[i]!
      if ((type && e.type !== type) || (userId && e.userId !== userId)) continue
      items.push(this.eventRecord(e))
    }
    return { items }
  }

  adminSyncErrors(): Record<string, unknown> {
    return {
      items: [...this.accounts.values()]
        .filter((a) => a.syncStatus === 'error')
        .map((a) => ({
          id: a.id,
          email: a.email,
          provider: a.provider,
          authType: a.authType,
          imap: { host: a.imap.host },
          syncError: a.syncError,
          lastSyncedAt: iso(a.lastSyncedAt),
        })),
    }
  }

  // ---- test controls ------------------------------------------------------------------------------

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
}

function threadRecord(group: StoredMessage[]): Record<string, unknown> {
  const participants: Address[] = []
  for (const m of group) {
    if (participants.length === 4) break
    if (!participants.some((p) => normalizeEmail(p.email) === normalizeEmail(m.from.email))) participants.push({ ...m.from })
  }
  return {
    count: group.length,
    unread: group.filter((m) => !m.seen).length,
    ids: group.map((m) => m.id),
    participants,
  }
}

const searchText = new WeakMap<MessageBody, string>()

function matchesText(message: StoredMessage, needle: string): boolean {
  if (message.subject.toLowerCase().includes(needle)) return true
  if (message.from.name.toLowerCase().includes(needle) || message.from.email.toLowerCase().includes(needle)) return true
  let body = searchText.get(message.body)
  if (body === undefined) {
    body = (message.body.text || htmlToText(message.body.html)).toLowerCase()
    searchText.set(message.body, body)
  }
  return body.includes(needle)
}

export function htmlToText(html: string): string {
  return html
    .replace(/<(style|script|head)[\s\S]*?<\/\1>/gi, ' ')
    .replace(/<[^>]+>/g, ' ')
    .replace(/&nbsp;/g, ' ')
    .replace(/&amp;/g, '&')
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/\s+/g, ' ')
    .trim()
}

export function snippetOf(body: MessageBody): string {
  const plain = (body.text || htmlToText(body.html))
    .split('\n')
    .filter((line) => !line.startsWith('>'))
    .join(' ')
    .replace(/\s+/g, ' ')
    .trim()
  return plain.length > 160 ? `${plain.slice(0, 157)}…` : plain
}

function messageSize(body: MessageBody, attachments: { data: Buffer }[]): number {
  return 600 + Buffer.byteLength(body.text) + Buffer.byteLength(body.html) + attachments.reduce((n, a) => n + Math.ceil(a.data.length * 1.37), 0)
}

interface ProviderSettings {
  key: string
  domains: string[]
  imap: string
  smtp: string
  smtpPort: number
  notes: string[]
}

const PROVIDERS: ProviderSettings[] = [
  { key: 'gmail', domains: ['gmail.com', 'googlemail.com'], imap: 'imap.gmail.com', smtp: 'smtp.gmail.com', smtpPort: 465, notes: ['app_password_required', 'oauth_recommended'] },
  { key: 'outlook', domains: ['outlook.com', 'hotmail.com', 'live.com', 'msn.com'], imap: 'outlook.office365.com', smtp: 'smtp.office365.com', smtpPort: 587, notes: ['oauth_recommended'] },
  { key: 'yahoo', domains: ['yahoo.com', 'ymail.com'], imap: 'imap.mail.yahoo.com', smtp: 'smtp.mail.yahoo.com', smtpPort: 465, notes: ['app_password_required'] },
  { key: 'icloud', domains: ['icloud.com', 'me.com', 'mac.com'], imap: 'imap.mail.me.com', smtp: 'smtp.mail.me.com', smtpPort: 587, notes: ['app_password_required'] },
  { key: 'yandex', domains: ['yandex.ru', 'yandex.com', 'ya.ru', 'yandex.by', 'yandex.kz'], imap: 'imap.yandex.ru', smtp: 'smtp.yandex.ru', smtpPort: 465, notes: ['app_password_required'] },
  { key: 'mailru', domains: ['mail.ru', 'inbox.ru', 'list.ru', 'bk.ru'], imap: 'imap.mail.ru', smtp: 'smtp.mail.ru', smtpPort: 465, notes: ['app_password_required'] },
  { key: 'fastmail', domains: ['fastmail.com', 'fastmail.fm'], imap: 'imap.fastmail.com', smtp: 'smtp.fastmail.com', smtpPort: 465, notes: ['app_password_required'] },
  { key: 'zoho', domains: ['zoho.com', 'zohomail.com'], imap: 'imap.zoho.com', smtp: 'smtp.zoho.com', smtpPort: 465, notes: [] },
  { key: 'gmx', domains: ['gmx.com', 'gmx.net', 'gmx.de'], imap: 'imap.gmx.net', smtp: 'mail.gmx.net', smtpPort: 587, notes: [] },
  { key: 'webde', domains: ['web.de'], imap: 'imap.web.de', smtp: 'smtp.web.de', smtpPort: 587, notes: [] },
  { key: 'aol', domains: ['aol.com'], imap: 'imap.aol.com', smtp: 'smtp.aol.com', smtpPort: 465, notes: ['app_password_required'] },
  { key: 'rambler', domains: ['rambler.ru', 'lenta.ru', 'ro.ru'], imap: 'imap.rambler.ru', smtp: 'smtp.rambler.ru', smtpPort: 465, notes: [] },
]

const NO_IMAP_DOMAINS = new Set(['proton.me', 'protonmail.com', 'tutanota.com', 'tuta.io'])
