// Users and sessions: sign-up, sign-in, confirmation codes and links, passwords, profile and settings.
import { DEFAULT_SETTINGS, type Settings, type Device } from '../../contract/records.ts'
import { ApiError, badRequest, notFound } from '../../contract/errors.ts'
import { isEmail } from '../../contract/body.ts'
import { hashPassword, newSecret, sha256, sixDigitCode, verifyPassword } from '../../contract/secrets.ts'
import { type OutboxMail, type Session, type User } from '../records.ts'
import { CODE_LIFETIME_MS, VERIFY_LINK_LIFETIME_MS, RESET_LINK_LIFETIME_MS, LOGIN_WINDOW_MS, LOGIN_FAILURES_ALLOWED, CODE_ATTEMPTS_ALLOWED, normalizeEmail, domainOf, type LinkToken } from './types.ts'
import { StateCore } from './core.ts'

export abstract class UsersState extends StateCore {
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
  protected uniqueCreatedAt(at: number): number {
    const value = at <= this.lastCreatedAt && at > this.lastCreatedAt - 1000 ? this.lastCreatedAt + 1 : at
    this.lastCreatedAt = Math.max(this.lastCreatedAt, value)
    return value
  }

  protected checkNewPassword(password: string, email: string): void {
    if (password.length < 8) throw new ApiError(400, 'weak_password', 'Use at least 8 characters')
    if (password.length > 256) throw new ApiError(400, 'weak_password', 'Use at most 256 characters')
    if (new Set(password).size < 3 || normalizeEmail(password) === email) {
      throw new ApiError(400, 'weak_password', 'This password is too easy to guess')
    }
  }

  protected startSession(user: User, device: Device): { token: string; session: Session } {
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

  protected signInReply(user: User, token: string, session: Session, delivery?: string): Record<string, unknown> {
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

  /** The user a bearer token belongs to, without counting as activity (test controls). */
  tokenUser(token: string): User | undefined {
    const session = this.sessionsByToken.get(sha256(token))
    return session && this.users.get(session.userId)
  }

  protected endSessions(sessions: Session[]): void {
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
  protected sendVerification(user: User): 'sent' | 'failed' {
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

  protected deliverServiceMail(kind: OutboxMail['kind'], to: string, subject: string, code: string, link: string, text: string,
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

  protected markVerified(user: User): void {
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

  protected takeLinkToken(token: string, kind: LinkToken['kind']): User {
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

}
