// Mailboxes: connecting one by its IMAP and SMTP settings, listing, relabelling, a new password,
// synchronising now and removing. Credentials are sealed under the service key before they are stored
// and opened only to hand them to the IMAP side; no reply or log line carries them.
import { ApiError, badRequest, notFound } from '../../contract/errors.ts'
import { isEmail } from '../../contract/body.ts'
import { newId, open, seal } from '../crypto.ts'
import type { EventSink } from '../events.ts'
import type { Log } from '../log.ts'
import type { Account, AccountChanges, AccountStore, ServerSettings } from '../storage/accounts.ts'
import type { EventLog } from '../storage/events.ts'
import type { User } from '../storage/users.ts'
import { knownProvider } from '../../contract/providers.ts'
import { mailDomain, type AutoconfigReply } from './autoconfig.ts'
import type { MailboxAccess, ProbeImap, SyncEngineControl, SyncState, SyncStatusPort } from './ports.ts'
import type { OAuthConnection } from '../oauth/flow.ts'
import { ACCOUNT_PROVIDER, type OAuthProviderTable } from '../oauth/providers.ts'
import { GrantRevoked, MailboxTokens, type OAuthGrant } from '../oauth/tokens.ts'

const iso = (ms: number | null): string | null => (ms === null ? null : new Date(ms).toISOString())
const normalizeEmail = (email: string): string => email.trim().toLowerCase()
const PASSWORD_MAILBOX = 'This mailbox is already added with its password. Remove it in Pelimo first to sign in through its provider instead.'

export function accountRecord(account: Account): Record<string, unknown> {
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

export interface MailboxesDeps {
  store: AccountStore
  audit: EventLog
  events: EventSink
  log: Log
  /** the service key for credentials */
  key: Buffer
  probe: ProbeImap
  engine: () => SyncEngineControl
  dropMail: (accountId: string) => Promise<void>
  /** looks a mailbox's servers up from its address */
  autoconfig?: (email: string) => Promise<AutoconfigReply>
  /** the OAuth providers, for renewing the tokens of mailboxes signed in through one */
  oauthProviders?: OAuthProviderTable
  now?: () => number
}

/** What a mailbox's sealed credentials hold: a password, or an OAuth grant. */
type Sealed = { password: string } | { oauth: OAuthGrant }

export class Mailboxes implements SyncStatusPort {
  private readonly store: AccountStore
  private readonly now: () => number
  /** One set of live tokens per OAuth mailbox, shared by its connections and its sending. */
  private readonly tokens = new Map<string, MailboxTokens>()

  constructor(private readonly deps: MailboxesDeps) {
    this.store = deps.store
    this.now = deps.now ?? Date.now
  }

  async userAccounts(user: User): Promise<Account[]> {
    return this.store.userAccounts(user.id)
  }

  async ownedAccount(user: User, id: string): Promise<Account> {
    const account = await this.store.account(id)
    if (!account || account.userId !== user.id) throw notFound('Mailbox')
    return account
  }

  private access(account: Account, password: string): MailboxAccess {
    return { accountId: account.id, userId: account.userId, email: account.email, imap: { ...account.imap }, password }
  }

  /** The mailbox's access with its password opened (or its tokens ready), or null when the stored
   * credentials do not open. */
  async storedAccess(account: Account): Promise<MailboxAccess | null> {
    const sealed = await this.store.credentials(account.id)
    if (!sealed) return null
    let credentials: Sealed
    try {
      credentials = JSON.parse(open(this.deps.key, account.id, sealed)) as Sealed
    } catch {
      this.deps.log.error('mailbox.credentials_unreadable', { accountId: account.id, userId: account.userId })
      return null
    }
    if ('password' in credentials) return this.access(account, credentials.password)
    return { ...this.access(account, ''), oauth: this.tokensOf(account, credentials.oauth) }
  }

  private tokensOf(account: Account, grant: OAuthGrant): MailboxTokens {
    let tokens = this.tokens.get(account.id)
    if (!tokens) {
      const own: MailboxTokens = new MailboxTokens(grant, {
        provider: this.deps.oauthProviders?.[grant.provider],
        // A renewal that ends after the user signed in again must neither put the older grant back
        // nor mark the renewed mailbox as needing a sign-in.
        save: async (renewed) => {
          if (this.tokens.get(account.id) === own) await this.store.setCredentials(account.id, this.seal(account.id, { oauth: renewed }))
        },
        revoked: async () => {
          if (this.tokens.get(account.id) !== own) return
          this.deps.log.warn('mailbox.oauth_revoked', { accountId: account.id, userId: account.userId, provider: grant.provider })
          await this.syncStatus(account.id, { syncStatus: 'error', syncError: new GrantRevoked(grant.provider).message })
        },
        now: this.now,
      })
      tokens = own
      this.tokens.set(account.id, tokens)
    }
    return tokens
  }

  /** The user's mailbox with its password opened or its tokens ready, for sending through its SMTP
   * server; held only in memory. */
  async submission(user: User, id: string): Promise<{ account: Account; password: string; oauth?: MailboxAccess['oauth'] }> {
    const account = await this.ownedAccount(user, id)
    const access = await this.storedAccess(account)
    if (!access) throw new ApiError(502, 'send_failed', 'The stored password could not be read. Enter it again.')
    return { account, password: access.password, oauth: access.oauth }
  }

  private sealPassword(accountId: string, password: string): Buffer {
    return this.seal(accountId, { password })
  }

  private seal(accountId: string, credentials: Sealed): Buffer {
    return seal(this.deps.key, accountId, JSON.stringify(credentials))
  }

  private async publishAccount(account: Account): Promise<void> {
    await this.deps.events.publish(account.userId, { type: 'account.updated', data: accountRecord(account) })
  }

  async autoconfig(emailInput: string): Promise<AutoconfigReply> {
    const email = emailInput.trim()
    if (!isEmail(email)) throw new ApiError(400, 'invalid_email', 'Enter a valid e-mail address')
    if (this.deps.autoconfig) return this.deps.autoconfig(email)
    // No lookup yet: the form then asks for the server settings.
    throw new ApiError(422, 'autoconfig_failed', `No mail server settings were found for ${email.slice(email.lastIndexOf('@') + 1).toLowerCase()}`)
  }

  async createAccount(user: User, emailInput: string, password: string, displayName: string, imap?: ServerSettings, smtp?: ServerSettings): Promise<Account> {
    const email = emailInput.trim()
    if (!isEmail(email)) throw new ApiError(400, 'invalid_email', 'Enter a valid e-mail address')
    if ((await this.store.userAccounts(user.id)).some((a) => normalizeEmail(a.email) === normalizeEmail(email))) {
      throw new ApiError(409, 'account_exists', 'This mailbox is already added')
    }
    let provider = knownProvider(mailDomain(email) ?? '')?.key ?? 'custom'
    if (!imap || !smtp) {
      const found = await this.autoconfig(email)
      if (found.notes.includes('unsupported_provider')) throw new ApiError(422, 'unsupported_provider', 'This provider does not offer IMAP access')
      imap = found.imap
      smtp = found.smtp
      provider = found.provider
    }
    // A username left empty means the address, as most servers expect.
    imap = { ...imap, username: imap.username || email }
    smtp = { ...smtp, username: smtp.username || email }
    const account: Account = {
      id: newId('a'),
      userId: user.id,
      email,
      displayName: displayName.trim(),
      senderName: '',
      color: '',
      provider,
      authType: 'password',
      syncStatus: 'pending',
      syncError: '',
      pausedReason: '',
      lastSyncedAt: null,
      imap,
      smtp,
      createdAt: this.now(),
    }
    const access = this.access(account, password)
    await this.deps.probe(access)
    if (!(await this.store.createAccount(account, this.sealPassword(account.id, password)))) {
      throw new ApiError(409, 'account_exists', 'This mailbox is already added')
    }
    await this.deps.audit.audit('mailbox.added', user.id, { accountId: account.id, provider: account.provider, authType: account.authType }, this.now())
    this.deps.log.info('mailbox.added', { userId: user.id, accountId: account.id })
    await this.publishAccount(account)
    this.deps.engine().start(access)
    return account
  }

  /** Why the user cannot connect this address through OAuth, or null when they can. */
  async oauthRefusal(userId: string, email: string): Promise<string | null> {
    const existing = (await this.store.userAccounts(userId)).find((a) => normalizeEmail(a.email) === normalizeEmail(email))
    return existing && existing.authType !== 'oauth2' ? PASSWORD_MAILBOX : null
  }

  /** A mailbox the provider let in (its token already accepted by the mail server): a new mailbox, or
   * new tokens for the user's OAuth mailbox at that address. A mailbox an operator paused stays paused. */
  async connectOAuth(userId: string, connection: OAuthConnection): Promise<void> {
    const { provider, email, grant } = connection
    const existing = (await this.store.userAccounts(userId)).find((a) => normalizeEmail(a.email) === normalizeEmail(email))
    if (existing) {
      if (existing.authType !== 'oauth2') throw new ApiError(409, 'account_exists', PASSWORD_MAILBOX)
      await this.deps.engine().stop(existing.id)
      this.tokens.delete(existing.id)
      await this.store.setCredentials(existing.id, this.seal(existing.id, { oauth: grant }))
      await this.deps.audit.audit('mailbox.reauthorised', userId, { accountId: existing.id, provider: existing.provider }, this.now())
      this.deps.log.info('mailbox.reauthorised', { userId, accountId: existing.id })
      if (existing.syncStatus === 'paused' && existing.pausedReason === 'admin') return
      const renewed = await this.store.updateAccount(existing.id, { syncStatus: 'pending', syncError: '', pausedReason: '' })
      if (renewed) await this.publishAccount(renewed)
      const access = await this.storedAccess(existing)
      if (access) this.deps.engine().start(access)
      return
    }
    const account: Account = {
      id: newId('a'),
      userId,
      email,
      displayName: '',
      senderName: '',
      color: '',
      provider: ACCOUNT_PROVIDER[provider.key],
      authType: 'oauth2',
      syncStatus: 'pending',
      syncError: '',
      pausedReason: '',
      lastSyncedAt: null,
      imap: { ...provider.imap, username: email },
      smtp: { ...provider.smtp, username: email },
      createdAt: this.now(),
    }
    if (!(await this.store.createAccount(account, this.seal(account.id, { oauth: grant })))) {
      throw new ApiError(409, 'account_exists', 'This mailbox is already added')
    }
    await this.deps.audit.audit('mailbox.added', userId, { accountId: account.id, provider: account.provider, authType: account.authType }, this.now())
    this.deps.log.info('mailbox.added', { userId, accountId: account.id })
    await this.publishAccount(account)
    const access = await this.storedAccess(account)
    if (access) this.deps.engine().start(access)
  }

  async updateAccount(user: User, id: string, changes: Pick<AccountChanges, 'displayName' | 'senderName' | 'color'>): Promise<Record<string, unknown>> {
    await this.ownedAccount(user, id)
    const account = await this.store.updateAccount(id, changes)
    if (!account) throw notFound('Mailbox')
    await this.publishAccount(account)
    return accountRecord(account)
  }

  async updateCredentials(user: User, id: string, password: string): Promise<void> {
    const account = await this.ownedAccount(user, id)
    if (account.authType === 'oauth2') throw badRequest('This mailbox signs in through its provider, not with a password')
    const access = this.access(account, password)
    await this.deps.probe(access)
    await this.store.setCredentials(account.id, this.sealPassword(account.id, password))
    this.deps.log.info('mailbox.credentials_changed', { userId: user.id, accountId: account.id })
    if (account.syncStatus === 'paused') return
    // The engine holds the old password: it starts again with the new one.
    await this.deps.engine().stop(account.id)
    this.deps.engine().start(access)
  }

  async sync(user: User, id: string): Promise<void> {
    const account = await this.ownedAccount(user, id)
    if (account.syncStatus === 'paused' && account.pausedReason === 'admin') {
      throw new ApiError(409, 'account_paused', 'This mailbox was paused by the administrator')
    }
    if (account.syncStatus === 'paused') {
      await this.deps.audit.audit('sync.resumed', user.id, { accountId: account.id, by: 'user' }, this.now())
      const resumed = await this.store.updateAccount(account.id, { syncStatus: 'pending', pausedReason: '' })
      if (resumed) await this.publishAccount(resumed)
    }
    const access = await this.storedAccess(account)
    if (!access) {
      await this.syncStatus(account.id, { syncStatus: 'error', syncError: 'The stored password could not be read. Enter it again.' })
      return
    }
    // Starting is idempotent: a running mailbox just synchronises now.
    this.deps.engine().start(access)
    this.deps.engine().syncNow(account.id)
  }

  async removeAccount(user: User, id: string): Promise<void> {
    const account = await this.ownedAccount(user, id)
    await this.drop(account)
    await this.deps.audit.audit('mailbox.removed', user.id, { accountId: account.id, provider: account.provider }, this.now())
    this.deps.log.info('mailbox.removed', { userId: user.id, accountId: account.id })
    await this.deps.events.publish(user.id, { type: 'resync', data: {} })
  }

  /** The engine stops first, so nothing writes the mailbox's mail while it is dropped. */
  private async drop(account: Account): Promise<void> {
    await this.deps.engine().stop(account.id)
    this.tokens.delete(account.id)
    await this.deps.dropMail(account.id)
    await this.store.deleteAccount(account.id)
  }

  /** Every mailbox of a user being deleted goes, its synchronisation stopped first. */
  async dropAll(user: User): Promise<void> {
    for (const account of await this.store.userAccounts(user.id)) await this.drop(account)
  }

  /** At start: every mailbox that is not paused synchronises again. */
  async startAll(): Promise<number> {
    let started = 0
    for (const account of await this.store.allAccounts()) {
      if (account.syncStatus === 'paused') continue
      const access = await this.storedAccess(account)
      if (!access) {
        await this.syncStatus(account.id, { syncStatus: 'error', syncError: 'The stored password could not be read. Enter it again.' })
        continue
      }
      this.deps.engine().start(access)
      started++
    }
    return started
  }

  /** The engine's report on a mailbox: stored on the account and sent to the user's clients. */
  async syncStatus(accountId: string, state: SyncState): Promise<void> {
    const current = await this.store.account(accountId)
    if (!current || current.syncStatus === 'paused') return
    const changes: AccountChanges = { syncStatus: state.syncStatus, syncError: state.syncStatus === 'error' ? (state.syncError ?? '') : '' }
    if (state.lastSyncedAt !== undefined) changes.lastSyncedAt = state.lastSyncedAt
    const account = await this.store.updateAccount(accountId, changes)
    if (account) await this.publishAccount(account)
  }
}
