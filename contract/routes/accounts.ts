// Mailboxes: settings lookup, connecting by password or OAuth, editing, synchronising, removing.
import { asObject, integer, oneOf, text, type JsonObject } from '../body.ts'
import { ApiError, badRequest } from '../errors.ts'
import { json, noContent, type Router } from '../http.ts'
import type { AccountChanges, ContractBackend } from '../backend.ts'
import { OAUTH_PROVIDERS, type OAuthProvider, type ServerSettings } from '../records.ts'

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

export function accountRoutes(router: Router, backend: ContractBackend): void {
  router
    .add('POST', '/mail/autoconfig', async (request) => {
      await request.auth(true)
      const body = asObject(await request.json())
      return json(await backend.autoconfig(text(body, 'email', { max: 320 })))
    })
    .add('GET', '/mail/accounts', async (request) => {
      const { user, session } = await request.auth(true)
      return json(await backend.listAccounts(user, session))
    })
    .add('POST', '/mail/accounts', async (request) => {
      const { user } = await request.auth(true)
      const body = asObject(await request.json())
      const email = text(body, 'email', { max: 320 })
      const password = text(body, 'password', { max: 1024 })
      if (!password) throw badRequest('password must not be empty')
      const displayName = text(body, 'displayName', { optional: true, max: 100 }) ?? ''
      const imap = serverSettings(body, 'imap')
      const smtp = serverSettings(body, 'smtp')
      if (!imap !== !smtp) throw badRequest('Give both imap and smtp, or neither')
      return json(await backend.connectAccount(user, email, password, displayName, imap, smtp), 201)
    })
    .add('PATCH', '/mail/accounts/:id', async (request) => {
      const { user } = await request.auth(true)
      const body = asObject(await request.json())
      const changes: AccountChanges = {}
      for (const key of ['displayName', 'senderName', 'color'] as const) {
        const value = text(body, key, { optional: true, max: key === 'color' ? 64 : 100 })
        if (value !== undefined) changes[key] = value
      }
      return json(await backend.updateAccount(user, request.params.id!, changes))
    })
    .add('PUT', '/mail/accounts/:id/credentials', async (request) => {
      const { user } = await request.auth(true)
      const body = asObject(await request.json())
      const password = text(body, 'password', { max: 1024 })
      if (!password) throw badRequest('password must not be empty')
      await backend.updateCredentials(user, request.params.id!, password)
      return noContent()
    })
    .add('DELETE', '/mail/accounts/:id', async (request) => {
      await backend.removeAccount((await request.auth(true)).user, request.params.id!)
      return noContent()
    })
    .add('POST', '/mail/accounts/:id/sync', async (request) => {
      await backend.sync((await request.auth(true)).user, request.params.id!)
      return noContent()
    })
    .add('GET', '/oauth/providers', async () => json(await backend.oauthProviders()))
    .add('POST', '/oauth/:provider/start', async (request) => {
      const { user, session } = await request.auth(true)
      const provider = request.params.provider!
      if (!(OAUTH_PROVIDERS as readonly string[]).includes(provider)) throw new ApiError(400, 'unsupported_provider', `${provider} is not offered`)
      const body = asObject(await request.json())
      const email = text(body, 'email', { optional: true, max: 320 }) ?? ''
      return json(await backend.oauthStart(user, provider as OAuthProvider, email, session))
    })
}
