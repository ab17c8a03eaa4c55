// Users and sessions: sign-up, sign-in, confirmation by code and by link, password change and reset,
// devices, profile, settings and muted senders, and deleting a user. The replies and refusals are those
// of the local stand-in, so the client cannot tell the two apart.
import { ApiError, badRequest, notFound } from '../../contract/errors.ts'
import { isEmail } from '../../contract/body.ts'
import { hashPassword, newId, newSecret, sha256, sixDigitCode, verifyPassword } from '../crypto.ts'
import type { EventSink } from '../events.ts'
import type { Log } from '../log.ts'
import type { EventLog } from '../storage/events.ts'
import type { Device } from '../../contract/records.ts'
import { DEFAULT_SETTINGS, type Session, type Settings, type User, type UserStore } from '../storage/users.ts'
import type { Mailer } from './mailer.ts'

export const CODE_LIFETIME_MS = 30 * 60_000
export const VERIFY_LINK_LIFETIME_MS = 24 * 3600_000
export const RESET_LINK_LIFETIME_MS = 3600_000
export const LOGIN_WINDOW_MS = 10 * 60_000
export const LOGIN_FAILURES_ALLOWED = 10
export const CODE_ATTEMPTS_ALLOWED = 5
export const RESETS_PER_HOUR = 5

export type { Device }

export interface UsersOptions {
  /** the base of the links in the service's mail; read at each use, as it is known only once listening */
  origin: () => string
  emailVerification: boolean
  verificationCooldownMs: number
}

export interface UsersDeps {
  store: UserStore
  audit: EventLog
  events: EventSink
  mailer: Mailer
  log: Log
  options: UsersOptions
  /** drops every mailbox of a user that is being deleted (stops their synchronisation first) */
  dropMailboxes: (user: User) => Promise<void>
  /** told when sessions end, so their open connections close */
  sessionsEnded: (sessionIds: string[]) => void
  now?: () => number
}

export type SignedIn = { user: User; session: Session }

export const normalizeEmail = (email: string): string => email.trim().toLowerCase()
const iso = (ms: number | null): string | null => (ms === null ? null : new Date(ms).toISOString())

export function userRecord(user: User): Record<string, unknown> {
  return {
    id: user.id,
    email: user.email,
    displayName: user.displayName,
    emailVerified: user.emailVerified,
    isAdmin: user.isAdmin,
    settings: { ...user.settings, mutedSenders: [...user.settings.mutedSenders] },
  }
}

export function sessionRecord(session: Session, currentId?: string): Record<string, unknown> {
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

export class Users {
  private readonly store: UserStore
  private readonly now: () => number
  /** Recent failed sign-ins by address. Kept in memory: a restart forgives them, as a few minutes would. */
  private readonly loginFailures = new Map<string, number[]>()

  constructor(private readonly deps: UsersDeps) {
    this.store = deps.store
    this.now = deps.now ?? Date.now
  }

  features(): Record<string, unknown> {
    return { emailVerification: this.deps.options.emailVerification }
  }

  private checkNewPassword(password: string, email: string): void {
    if (password.length < 8) throw new ApiError(400, 'weak_password', 'Use at least 8 characters')
    if (password.length > 256) throw new ApiError(400, 'weak_password', 'Use at most 256 characters')
    if (new Set(password).size < 3 || normalizeEmail(password) === email) {
      throw new ApiError(400, 'weak_password', 'This password is too easy to guess')
    }
  }

  private async startSession(user: User, device: Device): Promise<{ token: string; session: Session }> {
    const token = newSecret()
    const at = this.now()
    const session: Session = { id: newId('s'), userId: user.id, tokenHash: sha256(token), deviceName: device.name, platform: device.platform, createdAt: at, lastSeenAt: at }
    await this.store.createSession(session)
    return { token, session }
  }

  private signInReply(user: User, token: string, session: Session, delivery?: string): Record<string, unknown> {
    const reply: Record<string, unknown> = { token, user: userRecord(user), session: sessionRecord(session), features: this.features() }
    if (delivery) reply.verificationDelivery = delivery
    return reply
  }

  async signup(emailInput: string, password: string, displayName: string, device: Device): Promise<Record<string, unknown>> {
    const email = normalizeEmail(emailInput)
    if (!isEmail(email)) throw new ApiError(400, 'invalid_email', 'Enter a valid e-mail address')
    if (await this.store.userByEmail(email)) throw new ApiError(409, 'email_taken', 'An account with this address already exists')
    this.checkNewPassword(password, email)
    const passwordHash = await hashPassword(password)
    const at = this.now()
    const user: User = {
      id: newId('u'),
      email,
      displayName: displayName.trim(),
      emailVerified: false,
      isAdmin: false,
      passwordHash,
      settings: { ...DEFAULT_SETTINGS, mutedSenders: [] },
      createdAt: at,
      lastActiveAt: at,
    }
    // Another sign-up for the same address may have finished while the hash was computed.
    if (!(await this.store.createUser(user))) throw new ApiError(409, 'email_taken', 'An account with this address already exists')
    await this.deps.audit.audit('user.signup', user.id, { platform: device.platform }, at)
    this.deps.log.info('user.signup', { userId: user.id })
    const { token, session } = await this.startSession(user, device)
    const delivery = this.deps.options.emailVerification ? await this.sendVerification(user) : undefined
    return this.signInReply(user, token, session, delivery)
  }

  async login(emailInput: string, password: string, device: Device): Promise<Record<string, unknown>> {
    const email = normalizeEmail(emailInput)
    const at = this.now()
    const failures = (this.loginFailures.get(email) ?? []).filter((t) => t > at - LOGIN_WINDOW_MS)
    if (failures.length >= LOGIN_FAILURES_ALLOWED) {
      throw new ApiError(429, 'rate_limited', 'Too many attempts. Try again in a few minutes')
    }
    const user = await this.store.userByEmail(email)
    const ok = await verifyPassword(password, user?.passwordHash ?? null)
    // The user may have been deleted while the password was checked.
    if (!user || !ok || !(await this.store.userById(user.id))) {
      failures.push(at)
      this.loginFailures.set(email, failures)
      throw new ApiError(401, 'invalid_credentials', 'Wrong e-mail or password')
    }
    this.loginFailures.delete(email)
    const { token, session } = await this.startSession(user, device)
    return this.signInReply(user, token, session)
  }

  /** The session a bearer token belongs to, or null; counts as activity. */
  async authenticate(token: string): Promise<SignedIn | null> {
    const found = await this.store.sessionByTokenHash(sha256(token))
    if (!found) return null
    const at = this.now()
    await this.store.touchSession(found.session.id, found.user.id, at)
    found.session.lastSeenAt = at
    found.user.lastActiveAt = at
    return found
  }

  private async endSessions(userId: string, which: { ids?: string[]; keep?: string }): Promise<void> {
    const ended = await this.store.endSessions(userId, which)
    if (ended.length) this.deps.sessionsEnded(ended)
  }

  async logout(session: Session): Promise<void> {
    await this.endSessions(session.userId, { ids: [session.id] })
  }

  me(user: User, session: Session): Record<string, unknown> {
    return { user: userRecord(user), session: sessionRecord(session), features: this.features() }
  }

  async userSessions(user: User, current: Session): Promise<Record<string, unknown>[]> {
    return (await this.store.userSessions(user.id)).map((s) => sessionRecord(s, current.id))
  }

  async revokeSession(user: User, id: string): Promise<void> {
    const sessions = await this.store.userSessions(user.id)
    if (!sessions.some((s) => s.id === id)) throw notFound('Session')
    await this.endSessions(user.id, { ids: [id] })
  }

  /** Sends the confirmation mail with a code and a link; answers the delivery outcome. */
  private async sendVerification(user: User): Promise<'sent' | 'failed'> {
    const at = this.now()
    const code = sixDigitCode()
    const token = newSecret()
    const link = `${this.deps.options.origin()}/verify?token=${token}`
    await this.store.putCode(user.id, { codeHash: sha256(code), expiresAt: at + CODE_LIFETIME_MS, attempts: 0, sentAt: at })
    await this.store.putLinkToken(sha256(token), 'verify', user.id, at + VERIFY_LINK_LIFETIME_MS)
    const sent = await this.deps.mailer.send({
      kind: 'verification',
      to: user.email,
      subject: 'Confirm your email address',
      text: `Your confirmation code is ${code}.\n\nOr open this link to confirm your address:\n${link}\n\nThe code is valid for 30 minutes.`,
    })
    if (!sent) {
      // Nothing reached the user: no code is pending, so asking again is not held back by the cooldown.
      await this.store.deleteCode(user.id)
      await this.store.takeLinkToken(sha256(token))
      return 'failed'
    }
    await this.store.recordServiceMail('verification', user.email, at)
    return 'sent'
  }

  async resendVerification(user: User): Promise<void> {
    if (user.emailVerified) return
    const pending = await this.store.code(user.id)
    const wait = pending ? pending.sentAt + this.deps.options.verificationCooldownMs - this.now() : 0
    if (wait > 0) {
      throw new ApiError(429, 'verification_cooldown', `Wait ${Math.ceil(wait / 1000)} seconds before requesting another code`, {
        retryAfter: Math.ceil(wait / 1000),
      })
    }
    if ((await this.sendVerification(user)) === 'failed') {
      throw new ApiError(502, 'email_unavailable', 'The confirmation e-mail could not be sent')
    }
  }

  private async markVerified(user: User): Promise<void> {
    if (user.emailVerified) return
    await this.store.updateUser(user.id, { emailVerified: true })
    await this.store.deleteCode(user.id)
    user.emailVerified = true
    await this.deps.audit.audit('user.verified', user.id, {}, this.now())
  }

  async verifyCode(user: User, code: string): Promise<void> {
    if (user.emailVerified) return
    const pending = await this.store.code(user.id)
    if (!/^\d{6}$/.test(code) || !pending || pending.expiresAt < this.now() || pending.attempts >= CODE_ATTEMPTS_ALLOWED || sha256(code) !== pending.codeHash) {
      if (pending) await this.store.countCodeAttempt(user.id)
      throw new ApiError(400, 'invalid_code', 'The code is wrong or has expired')
    }
    await this.markVerified(user)
  }

  private async takeLinkToken(token: string, kind: 'verify' | 'reset'): Promise<User> {
    const key = sha256(token)
    const entry = await this.store.linkToken(key)
    const user = entry && (await this.store.userById(entry.userId))
    if (!entry || entry.kind !== kind || entry.expiresAt < this.now() || !user || !(await this.store.takeLinkToken(key))) {
      throw new ApiError(400, 'invalid_token', 'The link is invalid or has expired')
    }
    return user
  }

  async verifyEmail(token: string): Promise<void> {
    await this.markVerified(await this.takeLinkToken(token, 'verify'))
  }

  async forgotPassword(emailInput: string): Promise<void> {
    const email = normalizeEmail(emailInput)
    if (!isEmail(email)) throw new ApiError(400, 'invalid_email', 'Enter a valid e-mail address')
    const user = await this.store.userByEmail(email)
    // The reply is the same whether or not the address has an account.
    if (!user) return
    const at = this.now()
    if ((await this.store.countServiceMail('reset', email, at - 3600_000)) >= RESETS_PER_HOUR) {
      throw new ApiError(429, 'rate_limited', 'Too many reset requests. Try again later')
    }
    const token = newSecret()
    await this.store.putLinkToken(sha256(token), 'reset', user.id, at + RESET_LINK_LIFETIME_MS)
    const link = `${this.deps.options.origin()}/reset?token=${token}`
    await this.store.recordServiceMail('reset', email, at)
    await this.deps.mailer.send({
      kind: 'reset',
      to: email,
      subject: 'Reset your password',
      text: `Someone asked to reset the password of your Pelimo account.\n\nOpen this link to choose a new one (valid for one hour):\n${link}\n\nIf it was not you, ignore this e-mail.`,
    })
  }

  async resetPassword(token: string, password: string): Promise<void> {
    const entry = await this.store.linkToken(sha256(token))
    const user = entry && (await this.store.userById(entry.userId))
    if (user) this.checkNewPassword(password, user.email)
    const owner = await this.takeLinkToken(token, 'reset')
    await this.store.updateUser(owner.id, { passwordHash: await hashPassword(password) })
    // The link came by e-mail, so the address is proven; every signed-in device must sign in again.
    await this.markVerified(owner)
    this.loginFailures.delete(owner.email)
    await this.endSessions(owner.id, {})
  }

  async changePassword(user: User, session: Session, current: string, next: string): Promise<void> {
    if (!(await verifyPassword(current, user.passwordHash))) {
      // 403, not 401: the token is fine, and a 401 would sign the client out.
      throw new ApiError(403, 'invalid_credentials', 'The current password is wrong')
    }
    this.checkNewPassword(next, user.email)
    await this.store.updateUser(user.id, { passwordHash: await hashPassword(next) })
    await this.endSessions(user.id, { keep: session.id })
  }

  async deleteUser(user: User, password: string): Promise<void> {
    if (!(await verifyPassword(password, user.passwordHash))) {
      throw new ApiError(403, 'invalid_credentials', 'The password is wrong')
    }
    if (!(await this.store.userById(user.id))) return
    await this.deps.dropMailboxes(user)
    const sessions = (await this.store.userSessions(user.id)).map((s) => s.id)
    await this.store.deleteUser(user.id)
    if (sessions.length) this.deps.sessionsEnded(sessions)
    await this.deps.audit.audit('user.deleted', user.id, {}, this.now())
    this.deps.log.info('user.deleted', { userId: user.id })
  }

  async updateProfile(user: User, displayName: string): Promise<Record<string, unknown>> {
    user.displayName = displayName.trim()
    await this.store.updateUser(user.id, { displayName: user.displayName })
    return userRecord(user)
  }

  async updateSettings(user: User, changes: Partial<Settings>): Promise<Settings> {
    const { mutedSenders, ...rest } = { ...user.settings, ...changes }
    const muted = changes.mutedSenders ? [...new Set(changes.mutedSenders.map(normalizeEmail))].filter(Boolean) : mutedSenders
    await this.store.updateUser(user.id, { settings: rest })
    if (changes.mutedSenders) await this.store.setMutedSenders(user.id, muted)
    user.settings = { ...rest, mutedSenders: muted }
    await this.deps.events.publish(user.id, { type: 'settings.updated', data: { ...user.settings, mutedSenders: [...muted] } })
    return { ...user.settings, mutedSenders: [...muted] }
  }

  async setSenderMuted(user: User, emailInput: string, muted: boolean): Promise<string[]> {
    const email = normalizeEmail(emailInput)
    if (!email) throw badRequest('email must not be empty')
    const others = user.settings.mutedSenders.filter((e) => e !== email)
    const list = muted ? [...others, email] : others
    await this.store.setMutedSenders(user.id, list)
    user.settings = { ...user.settings, mutedSenders: list }
    await this.deps.events.publish(user.id, { type: 'settings.updated', data: { ...user.settings, mutedSenders: [...list] } })
    return [...list]
  }
}
