// Mailboxes: settings lookup, connecting by password, editing, synchronising, removing. OAuth is not
// offered yet: the providers list says so and starting one is refused.
import { asObject, integer, oneOf, text, type JsonObject } from '../../devservice/body.ts'
import { badRequest } from '../../devservice/errors.ts'
import { json, noContent, notSupported, type Router } from '../http.ts'
import { accountRecord, type Mailboxes } from '../mailboxes/mailboxes.ts'
import type { ServerSettings } from '../storage/accounts.ts'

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

export function accountRoutes(router: Router, mailboxes: Mailboxes): void {
  router
    .add('POST', '/mail/autoconfig', async (request) => {
      await request.auth(true)
      const body = asObject(await request.json())
      return json(mailboxes.autoconfig(text(body, 'email', { max: 320 })))
    })
    .add('GET', '/mail/accounts', async (request) => {
      const { user } = await request.auth(true)
      return json((await mailboxes.userAccounts(user)).map(accountRecord))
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
      return json(accountRecord(await mailboxes.createAccount(user, email, password, displayName, imap, smtp)), 201)
    })
    .add('PATCH', '/mail/accounts/:id', async (request) => {
      const { user } = await request.auth(true)
      const body = asObject(await request.json())
      const changes: { displayName?: string; senderName?: string; color?: string } = {}
      for (const key of ['displayName', 'senderName', 'color'] as const) {
        const value = text(body, key, { optional: true, max: key === 'color' ? 64 : 100 })
        if (value !== undefined) changes[key] = value
      }
      return json(await mailboxes.updateAccount(user, request.params.id!, changes))
    })
    .add('PUT', '/mail/accounts/:id/credentials', async (request) => {
      const { user } = await request.auth(true)
      const body = asObject(await request.json())
      const password = text(body, 'password', { max: 1024 })
      if (!password) throw badRequest('password must not be empty')
      await mailboxes.updateCredentials(user, request.params.id!, password)
      return noContent()
    })
    .add('DELETE', '/mail/accounts/:id', async (request) => {
      await mailboxes.removeAccount((await request.auth(true)).user, request.params.id!)
      return noContent()
    })
    .add('POST', '/mail/accounts/:id/sync', async (request) => {
      await mailboxes.sync((await request.auth(true)).user, request.params.id!)
      return noContent()
    })
    .add('GET', '/oauth/providers', () => json({ google: false, microsoft: false }))
    .add('POST', '/oauth/:provider/start', async (request) => {
      await request.auth(true)
      throw notSupported('Signing in to a mailbox through its provider')
    })
}
