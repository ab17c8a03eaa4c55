// Mailboxes: accounts, the simulated synchronisation, autoconfiguration and OAuth.
import type { FolderRole, OAuthProvider, ServerSettings } from '../../contract/records.ts'
import { ApiError, badRequest, notFound } from '../../contract/errors.ts'
import { isEmail } from '../../contract/body.ts'
import { newSecret, sha256 } from '../../contract/secrets.ts'
import type { Account, Folder, User } from '../records.ts'
import { OAUTH_STATE_LIFETIME_MS, normalizeEmail, domainOf, type OAuthState } from './types.ts'
import { knownProvider, NO_IMAP_DOMAINS, providerTableReply } from '../../contract/providers.ts'
import { UsersState } from './users.ts'

export abstract class MailboxesState extends UsersState {
  /** The pending end of each mailbox's running synchronisation. */
  protected readonly runningSyncs = new Map<string, () => void>()

  override clear(): void {
    super.clear()
    this.runningSyncs.clear()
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

  protected publishAccount(account: Account): void {
    this.emit(account.userId, 'account.updated', this.accountRecord(account))
  }

  protected publishFolders(account: Account): void {
    this.emit(account.userId, 'folders.updated', {
      accountId: account.id,
      folders: this.accountFolders(account.id).map((f) => this.folderRecord(f)),
    })
  }

  protected publishFolder(folder: Folder): void {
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
    const finish = this.later(this.options.syncDelayMs, () => {
      if (this.runningSyncs.get(account.id) === finish) this.runningSyncs.delete(account.id)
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
        this.publishFolders(account)
      }
      this.publishAccount(account)
    })
    this.runningSyncs.set(account.id, finish)
  }

  /** Ends a running synchronisation now (test control); false when none is running. */
  finishSync(id: string): boolean {
    const finish = this.runningSyncs.get(id)
    if (!finish) return false
    finish()
    return true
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
  protected checkMailServerLogin(imap: ServerSettings, password: string): void {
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

  protected dropAccount(account: Account): void {
    for (const folder of this.accountFolders(account.id)) {
      for (const message of [...folder.messages]) this.forget(message)
      this.folders.delete(folder.id)
    }
    for (const [id, draft] of this.drafts) if (draft.accountId === account.id) this.dropDraft(id)
    this.accounts.delete(account.id)
    this.refusedCredentials.delete(account.id)
  }

  autoconfig(emailInput: string): Record<string, unknown> {
    const email = emailInput.trim()
    if (!isEmail(email)) throw new ApiError(400, 'invalid_email', 'Enter a valid e-mail address')
    const domain = domainOf(email)
    const listed = providerTableReply(domain, email)
    if (listed) return { ...listed }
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

  listAccounts(user: User): Record<string, unknown>[] {
    return this.userAccounts(user).map((a) => this.accountRecord(a))
  }

  connectAccount(user: User, email: string, password: string, displayName: string, imap?: ServerSettings, smtp?: ServerSettings): Record<string, unknown> {
    return this.accountRecord(this.createAccount(user, email, password, displayName, imap, smtp))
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
      provider = knownProvider(domainOf(address))?.key ?? ''
    }
    if (NO_IMAP_DOMAINS.has(domainOf(address))) throw new ApiError(422, 'unsupported_provider', 'This provider does not offer IMAP access')
    this.checkMailServerLogin(imap, password)
    const account = this.addAccount({ userId: user.id, email: address, displayName: displayName.trim(), provider, imap, smtp })
    this.finishNewAccount(user, account)
    return account
  }

  /** A freshly connected mailbox: standard folders, a little mail, then its first synchronisation. */
  protected finishNewAccount(user: User, account: Account): void {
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

  oauthProviders(): Record<OAuthProvider, boolean> {
    return { google: true, microsoft: true }
  }

  /** The provider's consent page is played by the stand-in itself (oauth-consent.ts). */
  oauthStart(user: User, provider: OAuthProvider, email: string): { url: string } {
    const state = newSecret()
    this.oauthStates.set(sha256(state), { userId: user.id, provider, email: email.trim(), expiresAt: this.now() + OAUTH_STATE_LIFETIME_MS })
    return { url: `${this.options.origin}/api/v1/oauth/${provider}/authorize?state=${state}` }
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
}
