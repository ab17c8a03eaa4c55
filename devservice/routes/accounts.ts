// Mailboxes: settings lookup, connecting by password or OAuth, editing, synchronising, removing.
import { asObject, integer, oneOf, text, type JsonObject } from '../body.ts'
import { ApiError, badRequest, notFound } from '../errors.ts'
import { json, noContent, type Router } from '../http.ts'
import type { ServerSettings } from '../records.ts'
import type { ServiceState } from '../state.ts'

function serverSettings(body: JsonObject, key: string): ServerSettings | undefined {
  if (body[key] === undefined) return undefined
  const settings = asObject(body[key], key)
  const host = text(settings, 'host', { max: 253 }).trim()
  if (!/^[A-Za-z0-9.-]+$/.test(host)) throw badRequest(`${key}.host must be a host name`)
  return {
    host,
    port: integer(settings, 'port', 1, 65535),
    security: oneOf(settings, 'security', ['tls', 'starttls', 'none'] as const),
    username: text(settings, 'username', { optional: true, max: 320 }) ?? '',
  }
}

const PROVIDERS = ['google', 'microsoft'] as const
const escapeHtml = (s: string) => s.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`)

function consentPage(provider: string, state: string, email: string): string {
  const name = provider === 'google' ? 'Google' : 'Microsoft'
  return `<!doctype html><html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width">
<title>Sign in with ${name}</title><style>body{font:16px system-ui,sans-serif;max-width:420px;margin:12vh auto;padding:0 16px}
input,button{font:inherit;padding:8px 12px;margin:6px 0}input{width:100%;box-sizing:border-box}button{cursor:pointer}</style></head>
<body><h1>${name}</h1><p>Pelimo wants to read, send and organise your mail.</p>
<form method="post"><input type="hidden" name="state" value="${escapeHtml(state)}">
<label>E-mail address<input type="email" name="email" required value="${escapeHtml(email)}"></label>
<button type="submit" name="decision" value="allow">Allow</button> <button type="submit" name="decision" value="deny" formnovalidate>Cancel</button>
</form></body></html>`
}

export function accountRoutes(router: Router, state: ServiceState): void {
  router
    .add('POST', '/mail/autoconfig', async (request) => {
      request.auth(true)
      const body = asObject(await request.json())
      return json(state.autoconfig(text(body, 'email', { max: 320 })))
    })
    .add('GET', '/mail/accounts', (request) => json(state.userAccounts(request.auth(true).user).map((a) => state.accountRecord(a))))
    .add('POST', '/mail/accounts', async (request) => {
      const { user } = request.auth(true)
      const body = asObject(await request.json())
      const email = text(body, 'email', { max: 320 })
      const password = text(body, 'password', { max: 1024 })
      if (!password) throw badRequest('password must not be empty')
      const displayName = text(body, 'displayName', { optional: true, max: 100 }) ?? ''
      const imap = serverSettings(body, 'imap')
      const smtp = serverSettings(body, 'smtp')
      if (!imap !== !smtp) throw badRequest('Give both imap and smtp, or neither')
      return json(state.accountRecord(state.createAccount(user, email, password, displayName, imap, smtp)), 201)
    })
    .add('PATCH', '/mail/accounts/:id', async (request) => {
      const { user } = request.auth(true)
      const body = asObject(await request.json())
      const changes: { displayName?: string; senderName?: string; color?: string } = {}
      for (const key of ['displayName', 'senderName', 'color'] as const) {
        const value = text(body, key, { optional: true, max: key === 'color' ? 64 : 100 })
        if (value !== undefined) changes[key] = value
      }
      return json(state.updateAccount(user, request.params.id!, changes))
    })
    .add('PUT', '/mail/accounts/:id/credentials', async (request) => {
      const { user } = request.auth(true)
      const body = asObject(await request.json())
      const password = text(body, 'password', { max: 1024 })
      if (!password) throw badRequest('password must not be empty')
      state.updateCredentials(user, request.params.id!, password)
      return noContent()
    })
    .add('DELETE', '/mail/accounts/:id', (request) => {
      state.removeAccount(request.auth(true).user, request.params.id!)
      return noContent()
    })
    .add('POST', '/mail/accounts/:id/sync', (request) => {
      state.sync(request.auth(true).user, request.params.id!)
      return noContent()
    })
    .add('GET', '/oauth/providers', () => json({ google: true, microsoft: true }))
    .add('POST', '/oauth/:provider/start', async (request) => {
      const { user } = request.auth(true)
      const provider = request.params.provider!
      if (!(PROVIDERS as readonly string[]).includes(provider)) throw new ApiError(400, 'unsupported_provider', `${provider} is not offered`)
      const body = asObject(await request.json())
      const email = text(body, 'email', { optional: true, max: 320 }) ?? ''
      const oauthState = state.oauthStart(user, provider as 'google' | 'microsoft', email)
      return json({ url: `${state.options.origin}/api/v1/oauth/${provider}/authorize?state=${oauthState}` })
    })
    // The provider's consent page, played by the service itself.
    .add('GET', '/oauth/:provider/authorize', (request) => {
      const pending = state.oauthPending(request.query.get('state') ?? '')
      if (!pending || pending.provider !== request.params.provider) throw notFound('Sign-in request')
      return {
        status: 200,
        raw: consentPage(pending.provider, request.query.get('state')!, pending.email),
        headers: { 'Content-Type': 'text/html; charset=utf-8', 'Content-Security-Policy': "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'" },
      }
    })
    .add('POST', '/oauth/:provider/authorize', async (request) => {
      const form = new URLSearchParams((await request.bytes()).toString('utf8'))
      const oauthState = form.get('state') ?? ''
      const pending = state.oauthPending(oauthState)
      if (!pending || pending.provider !== request.params.provider) throw notFound('Sign-in request')
      if (form.get('decision') === 'allow') state.oauthComplete(oauthState, form.get('email') ?? '')
      else state.oauthDiscard(oauthState)
      return { status: 303, headers: { Location: `${state.options.origin}/oauth/complete` }, raw: '' }
    })
}
