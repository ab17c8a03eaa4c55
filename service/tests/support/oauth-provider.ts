// A small OAuth 2 provider on loopback, for the service's tests: an authorisation endpoint that answers
// at once as whoever the test says is signed in there (allowing or declining), a token endpoint (codes
// with PKCE, refresh tokens that rotate), an introspection endpoint that Dovecot's oauth2 database asks
// at each login, and the controls a test needs: expire every access token, revoke a user's grant.
import { createHash, randomBytes } from 'node:crypto'
import { once } from 'node:events'
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http'
import type { AddressInfo } from 'node:net'

export const CLIENT_ID = 'pelimo-tests'
export const CLIENT_SECRET = 'client-secret-for-tests'

interface Code {
  user: string
  redirectUri: string
  challenge: string
  expiresAt: number
}

interface Grant {
  user: string
  revoked: boolean
}

interface AccessToken {
  user: string
  grant: Grant
  expiresAt: number
}

const random = (): string => randomBytes(24).toString('base64url')
const unsignedJwt = (claims: Record<string, unknown>): string =>
  [{ alg: 'none', typ: 'JWT' }, claims].map((part) => Buffer.from(JSON.stringify(part)).toString('base64url')).join('.') + '.'

export class OAuthProvider {
  /** who is signed in at the provider; the authorisation page answers as them */
  signedIn = ''
  /** what they answer on the consent page */
  decision: 'allow' | 'deny' = 'allow'
  /** lifetime of new access tokens */
  accessSeconds = 3600
  /** how many times each user's grant was refreshed */
  readonly refreshes = new Map<string, number>()
  /** access tokens the introspection refused (expired, revoked or unknown), and accepted */
  refusedAtLogin = 0
  acceptedAtLogin = 0
  /** every access and refresh token handed out, for checking that none is kept or written in the clear */
  readonly issued: string[] = []
  url = ''
  private readonly codes = new Map<string, Code>()
  private readonly grants = new Map<string, Grant>()
  private readonly accessTokens = new Map<string, AccessToken>()
  private readonly server: Server

  constructor() {
    this.server = createServer((req, res) => void this.handle(req, res).catch(() => this.reply(res, 500, { error: 'server_error' })))
  }

  async start(): Promise<string> {
    this.server.listen(0, '127.0.0.1')
    await once(this.server, 'listening')
    this.url = `http://127.0.0.1:${(this.server.address() as AddressInfo).port}`
    return this.url
  }

  close(): Promise<void> {
    this.server.closeAllConnections()
    return new Promise((done) => this.server.close(() => done()))
  }

  /** The table entry the service is configured with for this provider. */
  entry(mail: { imapPort: number; smtpPort: number }): Record<string, unknown> {
    return {
      authorizeUrl: `${this.url}/authorize`,
      tokenUrl: `${this.url}/token`,
      clientId: CLIENT_ID,
      clientSecret: CLIENT_SECRET,
      scopes: ['openid', 'email', 'mail'],
      authorizeParams: { access_type: 'offline' },
      imap: { host: '127.0.0.1', port: mail.imapPort, security: 'none' },
      smtp: { host: '127.0.0.1', port: mail.smtpPort, security: 'none' },
    }
  }

  /** Every access token given so far stops working, as when they outlive their hour. */
  expireAccessTokens(): void {
    for (const token of this.accessTokens.values()) token.expiresAt = 0
  }

  /** The user withdraws the service's access: refresh and access tokens stop working. */
  revoke(user: string): void {
    for (const grant of this.grants.values()) if (grant.user === user) grant.revoked = true
    for (const [token, access] of this.accessTokens) if (access.user === user) this.accessTokens.delete(token)
  }

  /** Whether a token is live: what a mail server learns from the introspection. */
  check(token: string, user: string): boolean {
    const access = this.accessTokens.get(token)
    const live = !!access && access.user === user && access.expiresAt > Date.now() && !access.grant.revoked
    if (live) this.acceptedAtLogin++
    else this.refusedAtLogin++
    return live
  }

  private reply(res: ServerResponse, status: number, body: unknown): void {
    res.writeHead(status, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' })
    res.end(JSON.stringify(body))
  }

  private async form(req: IncomingMessage): Promise<URLSearchParams> {
    const chunks: Buffer[] = []
    for await (const chunk of req) chunks.push(chunk as Buffer)
    return new URLSearchParams(Buffer.concat(chunks).toString('utf8'))
  }

  private issue(user: string, grant: Grant): Record<string, unknown> {
    const accessToken = random()
    this.issued.push(accessToken)
    this.accessTokens.set(accessToken, { user, grant, expiresAt: Date.now() + this.accessSeconds * 1000 })
    return { access_token: accessToken, token_type: 'Bearer', expires_in: this.accessSeconds }
  }

  private async handle(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const url = new URL(req.url ?? '/', this.url)
    if (req.method === 'GET' && url.pathname === '/authorize') {
      const q = url.searchParams
      const redirect = new URL(q.get('redirect_uri') ?? '')
      if (q.get('client_id') !== CLIENT_ID || q.get('response_type') !== 'code' || q.get('code_challenge_method') !== 'S256' || !q.get('code_challenge')) {
        return this.reply(res, 400, { error: 'invalid_request' })
      }
      redirect.searchParams.set('state', q.get('state') ?? '')
      if (this.decision === 'deny' || !this.signedIn) {
        redirect.searchParams.set('error', 'access_denied')
      } else {
        const code = random()
        this.codes.set(code, { user: this.signedIn, redirectUri: q.get('redirect_uri')!, challenge: q.get('code_challenge')!, expiresAt: Date.now() + 60_000 })
        redirect.searchParams.set('code', code)
      }
      res.writeHead(302, { Location: redirect.href })
      res.end()
      return
    }
    if (req.method === 'POST' && url.pathname === '/token') {
      const form = await this.form(req)
      if (form.get('client_id') !== CLIENT_ID || form.get('client_secret') !== CLIENT_SECRET) return this.reply(res, 401, { error: 'invalid_client' })
      if (form.get('grant_type') === 'authorization_code') {
        const code = this.codes.get(form.get('code') ?? '')
        this.codes.delete(form.get('code') ?? '')
        const verifier = form.get('code_verifier') ?? ''
        if (!code || code.expiresAt < Date.now() || code.redirectUri !== form.get('redirect_uri') ||
          createHash('sha256').update(verifier).digest('base64url') !== code.challenge) {
          return this.reply(res, 400, { error: 'invalid_grant' })
        }
        const refreshToken = random()
        this.issued.push(refreshToken)
        const grant = { user: code.user, revoked: false }
        this.grants.set(refreshToken, grant)
        return this.reply(res, 200, { ...this.issue(code.user, grant), refresh_token: refreshToken, id_token: unsignedJwt({ email: code.user, sub: code.user }) })
      }
      if (form.get('grant_type') === 'refresh_token') {
        const old = form.get('refresh_token') ?? ''
        const grant = this.grants.get(old)
        if (!grant || grant.revoked) return this.reply(res, 400, { error: 'invalid_grant' })
        // Rotation: the old refresh token is spent.
        this.grants.delete(old)
        const refreshToken = random()
        this.issued.push(refreshToken)
        this.grants.set(refreshToken, grant)
        this.refreshes.set(grant.user, (this.refreshes.get(grant.user) ?? 0) + 1)
        return this.reply(res, 200, { ...this.issue(grant.user, grant), refresh_token: refreshToken })
      }
      return this.reply(res, 400, { error: 'unsupported_grant_type' })
    }
    if (req.method === 'POST' && url.pathname === '/introspect') {
      const token = (await this.form(req)).get('token') ?? ''
      const access = this.accessTokens.get(token)
      if (!this.check(token, access?.user ?? '')) return this.reply(res, 200, { active: false })
      return this.reply(res, 200, { active: true, username: access!.user })
    }
    this.reply(res, 404, { error: 'not_found' })
  }
}
