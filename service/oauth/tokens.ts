// Talking to a provider's token endpoint (the code exchange with its PKCE verifier, refreshing), and
// the live tokens of one connected mailbox: an access token renewed a minute before it expires and
// again whenever a mail server refuses it; a grant the provider no longer honours is remembered, so
// the mailbox asks its user to sign in again instead of asking the provider over and over.
import type { OAuthProvider } from '../../contract/records.ts'
import type { OAuthProviderEntry } from './providers.ts'

/** What is sealed with a mailbox as its credentials. */
export interface OAuthGrant {
  provider: OAuthProvider
  accessToken: string
  refreshToken: string
  /** ms since the epoch; 0 when the provider did not say */
  expiresAt: number
}

/** The provider no longer honours the grant (revoked, expired, or the client changed): only the user
 * signing in again helps. `reauthorise` lets the IMAP side tell it from a passing failure. */
export class GrantRevoked extends Error {
  readonly reauthorise = true
  constructor(provider: OAuthProvider) {
    super(`Access to this mailbox was withdrawn at ${provider === 'google' ? 'Google' : 'Microsoft'}. Sign in again.`)
  }
}

/** Renew this long before the stated expiry, so a token never dies halfway through a login. */
const EARLY_MS = 60_000
const TIMEOUT_MS = 15_000
const MAX_REPLY = 64 * 1024

export interface TokenReply {
  accessToken: string
  refreshToken: string
  expiresAt: number
  /** the OpenID Connect ID token's claims, when the provider sent one */
  idClaims: Record<string, unknown>
}

/** A failure of the token endpoint; `grantRefused` when it answered invalid_grant. */
export class TokenEndpointError extends Error {
  constructor(message: string, readonly grantRefused: boolean) {
    super(message)
  }
}

/** The claims of a JWT, unverified: it comes straight from the token endpoint over the connection the
 * service opened, which is what vouches for it. */
function jwtClaims(token: unknown): Record<string, unknown> {
  if (typeof token !== 'string') return {}
  try {
    const claims = JSON.parse(Buffer.from(token.split('.')[1] ?? '', 'base64url').toString('utf8')) as unknown
    return typeof claims === 'object' && claims !== null && !Array.isArray(claims) ? (claims as Record<string, unknown>) : {}
  } catch {
    return {}
  }
}

export async function tokenRequest(provider: OAuthProviderEntry, params: Record<string, string>, now: number, previousRefresh = ''): Promise<TokenReply> {
  const body = new URLSearchParams({ ...params, client_id: provider.clientId })
  if (provider.clientSecret) body.set('client_secret', provider.clientSecret)
  let response: Response
  try {
    response = await fetch(provider.tokenUrl, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded', Accept: 'application/json' },
      body,
      redirect: 'error',
      signal: AbortSignal.timeout(TIMEOUT_MS),
    })
  } catch (error) {
    throw new TokenEndpointError(`The provider's token service could not be reached (${(error as Error).message})`, false)
  }
  const text = await response.text()
  let reply: Record<string, unknown> = {}
  try {
    if (text.length <= MAX_REPLY) reply = JSON.parse(text) as Record<string, unknown>
  } catch {
    reply = {}
  }
  if (!response.ok) {
    const code = typeof reply.error === 'string' ? reply.error : `HTTP ${response.status}`
    // The provider's own error code only: its description may repeat what was sent.
    throw new TokenEndpointError(`The provider refused the token request (${code})`, code === 'invalid_grant')
  }
  const accessToken = reply.access_token
  if (typeof accessToken !== 'string' || !accessToken) throw new TokenEndpointError('The provider answered without an access token', false)
  const expiresIn = Number(reply.expires_in)
  return {
    accessToken,
    // A refresh may or may not rotate the refresh token; without a new one the old one stays.
    refreshToken: typeof reply.refresh_token === 'string' && reply.refresh_token ? reply.refresh_token : previousRefresh,
    expiresAt: Number.isFinite(expiresIn) && expiresIn > 0 ? now + expiresIn * 1000 : 0,
    idClaims: jwtClaims(reply.id_token),
  }
}

export interface MailboxTokensDeps {
  provider: OAuthProviderEntry | undefined
  /** keeps a renewed grant (sealed) */
  save(grant: OAuthGrant): Promise<void>
  /** the provider refused the grant: the mailbox shows that it needs signing in again */
  revoked(): Promise<void>
  now?: () => number
}

/** The access tokens of one mailbox, shared by its IMAP connections and its sending. */
export class MailboxTokens {
  private refreshing: Promise<string> | null = null
  private refused = false
  private readonly now: () => number

  constructor(private grant: OAuthGrant, private readonly deps: MailboxTokensDeps) {
    this.now = deps.now ?? Date.now
  }

  get provider(): OAuthProvider {
    return this.grant.provider
  }

  /** An access token good for at least another minute. */
  async token(): Promise<string> {
    if (this.refused) throw new GrantRevoked(this.grant.provider)
    if (this.grant.expiresAt === 0 || this.grant.expiresAt - EARLY_MS > this.now()) return this.grant.accessToken
    return this.refresh()
  }

  /** A new access token, whatever the old one's stated expiry (a server has just refused it). */
  refresh(): Promise<string> {
    if (this.refused) return Promise.reject(new GrantRevoked(this.grant.provider))
    this.refreshing ??= this.renew().finally(() => (this.refreshing = null))
    return this.refreshing
  }

  private async renew(): Promise<string> {
    const provider = this.deps.provider
    if (!provider || !this.grant.refreshToken) return this.refuse()
    let reply: TokenReply
    try {
      reply = await tokenRequest(provider, { grant_type: 'refresh_token', refresh_token: this.grant.refreshToken }, this.now(), this.grant.refreshToken)
    } catch (error) {
      if (error instanceof TokenEndpointError && error.grantRefused) return this.refuse()
      throw error
    }
    this.grant = { ...this.grant, accessToken: reply.accessToken, refreshToken: reply.refreshToken, expiresAt: reply.expiresAt }
    await this.deps.save(this.grant)
    return this.grant.accessToken
  }

  private async refuse(): Promise<never> {
    if (!this.refused) {
      this.refused = true
      await this.deps.revoked()
    }
    throw new GrantRevoked(this.grant.provider)
  }
}
