// Connecting a mailbox through an OAuth provider, bound to the client session that asked for it:
//
// 1. start (that session): a one-time `state` and a PKCE verifier are kept with the session; the client
//    opens the provider's authorisation page in the system browser.
// 2. the provider sends the browser back to /api/v1/oauth/<provider>/callback: the state is used up,
//    the code is exchanged (with the verifier, which never left the service), the mail server is asked
//    to accept the token, and the page names the Pelimo account about to receive the mailbox. Nothing
//    is connected yet: a consent link sent to somebody else ends at a page naming the sender's account.
// 3. "Connect" on that page sends the browser to the client's /oauth/complete.
// 4. the mailbox is connected when the session that started the flow next lists its mailboxes, which
//    the client does on /oauth/complete. Any other session, of the same user or another, claims nothing.
//
// Pending flows live in memory for ten minutes: a restart in the middle asks the user to start again.
import { createHash, randomBytes } from 'node:crypto'
import { isEmail } from '../../contract/body.ts'
import { ApiError } from '../../contract/errors.ts'
import type { Reply } from '../../contract/http.ts'
import { OAUTH_PROVIDERS, type OAuthProvider } from '../../contract/records.ts'
import { newSecret, sha256 } from '../crypto.ts'
import type { Log } from '../log.ts'
import type { MailboxAccess } from '../mailboxes/ports.ts'
import type { Session, User } from '../storage/users.ts'
import { cancelledPage, confirmPage, failedPage } from './pages.ts'
import type { OAuthProviderEntry, OAuthProviderTable } from './providers.ts'
import { tokenRequest, TokenEndpointError, type OAuthGrant } from './tokens.ts'

const LIFETIME_MS = 10 * 60_000
/** Flows under way at once; past it the oldest go. */
const MAX_PENDING = 2000

/** A mailbox the provider let in, waiting for the session that started the flow. */
export interface OAuthConnection {
  provider: OAuthProviderEntry
  email: string
  grant: OAuthGrant
}

interface Started {
  provider: OAuthProvider
  userId: string
  userEmail: string
  sessionId: string
  /** "web": the client is the web app; anything else: a desktop or mobile shell */
  platform: string
  verifier: string
  emailHint: string
  expiresAt: number
}

interface Completed extends OAuthConnection {
  userId: string
  sessionId: string
  platform: string
  confirmed: boolean
  expiresAt: number
}

export interface OAuthFlowDeps {
  providers: OAuthProviderTable
  /** the address the service listens on: the provider's redirect comes back there unless the table says otherwise */
  serviceOrigin: () => string
  /** where users reach the web client (PELIMO_PUBLIC_ORIGIN) */
  clientOrigin: () => string
  /** asks the mail server to accept the access token (ApiError 422 "connection_failed" when it does not) */
  probe: (access: MailboxAccess) => Promise<void>
  /** connects the mailbox to the user, or renews the access of the one at that address */
  connect: (userId: string, connection: OAuthConnection) => Promise<void>
  /** why the user cannot connect this address through OAuth, or null when they can */
  refusal: (userId: string, email: string) => Promise<string | null>
  log: Log
  now?: () => number
}

const challengeOf = (verifier: string): string => createHash('sha256').update(verifier).digest('base64url')

export class OAuthFlow {
  private readonly started = new Map<string, Started>()
  private readonly completed = new Map<string, Completed>()
  private readonly now: () => number

  constructor(private readonly deps: OAuthFlowDeps) {
    this.now = deps.now ?? Date.now
  }

  providers(): Record<OAuthProvider, boolean> {
    return Object.fromEntries(OAUTH_PROVIDERS.map((p) => [p, this.deps.providers[p] !== undefined])) as Record<OAuthProvider, boolean>
  }

  redirectUri(provider: OAuthProvider): string {
    return this.deps.providers[provider]?.redirectUri || `${this.deps.serviceOrigin()}/api/v1/oauth/${provider}/callback`
  }

  start(user: User, session: Session, key: OAuthProvider, emailHint: string): { url: string } {
    const provider = this.deps.providers[key]
    if (!provider) throw new ApiError(400, 'unsupported_provider', `${key} is not offered`)
    this.prune()
    const state = newSecret()
    const verifier = randomBytes(32).toString('base64url')
    this.started.set(sha256(state), {
      provider: key, userId: user.id, userEmail: user.email, sessionId: session.id, platform: session.platform, verifier,
      emailHint: emailHint.trim(), expiresAt: this.now() + LIFETIME_MS,
    })
    const url = new URL(provider.authorizeUrl)
    for (const [name, value] of Object.entries(provider.authorizeParams)) url.searchParams.set(name, value)
    url.searchParams.set('response_type', 'code')
    url.searchParams.set('client_id', provider.clientId)
    url.searchParams.set('redirect_uri', this.redirectUri(key))
    url.searchParams.set('scope', provider.scopes.join(' '))
    url.searchParams.set('state', state)
    url.searchParams.set('code_challenge', challengeOf(verifier))
    url.searchParams.set('code_challenge_method', 'S256')
    if (emailHint.trim() && isEmail(emailHint.trim())) url.searchParams.set('login_hint', emailHint.trim())
    this.deps.log.info('oauth.started', { userId: user.id, provider: key })
    return { url: url.href }
  }

  /** The provider's redirect back, in the user's browser (no Pelimo session there). */
  async callback(key: string, query: URLSearchParams): Promise<Reply> {
    const stateHash = sha256(query.get('state') ?? '')
    const started = this.started.get(stateHash)
    // One use, whatever comes of it.
    this.started.delete(stateHash)
    if (!started || started.provider !== key || started.expiresAt < this.now()) {
      return failedPage(400, 'This sign-in request is not valid any more.')
    }
    const provider = this.deps.providers[started.provider]
    if (!provider) return failedPage(400, 'This provider is not offered any more.')
    if (query.get('error')) {
      this.deps.log.info('oauth.declined', { userId: started.userId, provider: key, reason: query.get('error')!.slice(0, 64) })
      return cancelledPage()
    }
    const code = query.get('code')
    if (!code) return failedPage(400, 'The provider sent no authorisation.')
    let email = ''
    let grant: OAuthGrant
    try {
      const reply = await tokenRequest(provider, { grant_type: 'authorization_code', code, redirect_uri: this.redirectUri(started.provider), code_verifier: started.verifier }, this.now())
      grant = { provider: started.provider, accessToken: reply.accessToken, refreshToken: reply.refreshToken, expiresAt: reply.expiresAt }
      const claimed = [reply.idClaims.email, reply.idClaims.preferred_username, started.emailHint].find((v) => typeof v === 'string' && isEmail(v.trim()))
      email = typeof claimed === 'string' ? claimed.trim() : ''
    } catch (error) {
      this.deps.log.warn('oauth.exchange_failed', { userId: started.userId, provider: key, reason: (error as Error).message })
      return failedPage(502, error instanceof TokenEndpointError ? error.message : 'The provider could not be reached.')
    }
    if (!email) return failedPage(422, 'The provider did not say which mailbox this is. Type the address in Pelimo before signing in.')
    const refusal = await this.deps.refusal(started.userId, email)
    if (refusal) return failedPage(409, refusal)
    try {
      await this.deps.probe({
        accountId: '', userId: started.userId, email,
        imap: { ...provider.imap, username: email },
        password: '',
        oauth: { token: async () => grant.accessToken, refresh: async () => grant.accessToken },
      })
    } catch (error) {
      this.deps.log.warn('oauth.mailbox_refused', { userId: started.userId, provider: key, reason: (error as Error).message })
      return failedPage(422, error instanceof ApiError ? error.message : 'The mail server could not be reached.')
    }
    const completion = newSecret()
    this.completed.set(sha256(completion), {
      provider, email, grant, userId: started.userId, sessionId: started.sessionId, platform: started.platform,
      confirmed: false, expiresAt: this.now() + LIFETIME_MS,
    })
    return confirmPage(email, started.userEmail, completion, this.completionLink(started.platform))
  }

  /** "Connect" or "Cancel" on the page that named the receiving account. */
  confirm(key: string, form: URLSearchParams): Reply {
    const hash = sha256(form.get('completion') ?? '')
    const completed = this.completed.get(hash)
    if (!completed || completed.provider.key !== key || completed.confirmed || completed.expiresAt < this.now()) {
      return failedPage(400, 'This sign-in request is not valid any more.')
    }
    if (form.get('decision') !== 'allow') {
      this.completed.delete(hash)
      return cancelledPage()
    }
    completed.confirmed = true
    completed.expiresAt = this.now() + LIFETIME_MS
    return { status: 303, headers: { Location: this.completionLink(completed.platform), 'Cache-Control': 'no-store' }, raw: '' }
  }

  /** The client's page that lists the mailboxes: the web app's, or the desktop's through its scheme. */
  private completionLink(platform: string): string {
    return platform === 'web' ? `${this.deps.clientOrigin()}/oauth/complete` : 'pelimo://oauth/complete'
  }

  /** Connects every mailbox this session's flows brought in; other sessions' stay where they are. */
  async claim(user: User, session: Session): Promise<void> {
    for (const [hash, completed] of this.completed) {
      if (!completed.confirmed || completed.sessionId !== session.id || completed.userId !== user.id) continue
      this.completed.delete(hash)
      if (completed.expiresAt < this.now()) continue
      try {
        await this.deps.connect(user.id, completed)
      } catch (error) {
        this.deps.log.warn('oauth.connect_failed', { userId: user.id, provider: completed.provider.key, reason: (error as Error).message })
      }
    }
  }

  private prune(): void {
    const now = this.now()
    for (const map of [this.started, this.completed] as Map<string, { expiresAt: number }>[]) {
      for (const [hash, entry] of map) if (entry.expiresAt < now) map.delete(hash)
      // Insertion order is age order: the oldest go first.
      for (const hash of map.keys()) {
        if (map.size <= MAX_PENDING) break
        map.delete(hash)
      }
    }
  }
}
