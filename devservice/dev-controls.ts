// Test controls under /__dev/, present only when the service runs for development or tests. This module
// holds the account and service-wide controls; mail and request controls live beside it.
import { asObject, flag, integer, oneOf, text } from '../contract/body.ts'
import { badRequest } from '../contract/errors.ts'
import type { DevControlsContext } from './dev-context.ts'
import { devMailControls } from './dev-mail-controls.ts'
import { devRequestControls } from './dev-request-controls.ts'
import { json, noContent, Router } from '../contract/http.ts'
import { hashPassword } from '../contract/secrets.ts'

export function devControls(context: DevControlsContext): Router {
  const { state, reseed } = context
  const router = new Router()
    .add('GET', '/outbox', (request) => {
      const to = (request.query.get('to') ?? '').trim().toLowerCase()
      return json({ items: state.outbox.filter((m) => !to || m.to.toLowerCase().split(', ').includes(to)) })
    })
    .add('DELETE', '/outbox', () => {
      state.outbox.length = 0
      return noContent()
    })
    // A ready user of one's own, so tests do not share the demo user's mail.
    .add('POST', '/users', async (request) => {
      const body = asObject(await request.json())
      const email = text(body, 'email', { max: 320 })
      const password = text(body, 'password', { optional: true, max: 1024 }) ?? 'pelimo-test-password'
      const user = state.addUser({
        email,
        displayName: text(body, 'displayName', { optional: true, max: 100 }) ?? '',
        emailVerified: flag(body, 'verified', true) ?? true,
        isAdmin: flag(body, 'admin', true) ?? false,
        passwordHash: await hashPassword(password),
      })
      state.logEvent('user.signup', user.id, { by: 'dev' })
      const mailbox = text(body, 'mailbox', { optional: true, max: 320 })
      const account = mailbox
        ? state.createAccount(user, mailbox, 'password', '', { host: 'mail.pelimo.test', port: 993, security: 'tls', username: mailbox },
          { host: 'mail.pelimo.test', port: 465, security: 'tls', username: mailbox })
        : null
      return json({ user: state.userRecord(user), account: account && state.accountRecord(account) }, 201)
    })
    .add('POST', '/sync', async (request) => {
      const body = asObject(await request.json())
      const status = oneOf(body, 'syncStatus', ['idle', 'pending', 'syncing', 'error', 'paused'] as const)
      const pausedReason = body.pausedReason === undefined ? '' : oneOf(body, 'pausedReason', ['inactive', 'admin'] as const)
      return json(state.setSyncState(text(body, 'accountId', { max: 128 }), status, text(body, 'syncError', { optional: true, max: 1000 }) ?? '', pausedReason))
    })
    .add('POST', '/sync/finish', async (request) => {
      const body = asObject(await request.json())
      const accountId = text(body, 'accountId', { optional: true, max: 128 })
      const ids = accountId !== undefined ? [accountId] : [...state.accounts.keys()]
      return json({ finished: ids.filter((id) => state.finishSync(id)).length })
    })
    .add('GET', '/clock', () => json({ now: new Date(state.now()).toISOString() }))
    .add('POST', '/clock', async (request) => {
      const body = asObject(await request.json())
      const atText = text(body, 'at', { optional: true, max: 64 })
      const at = atText === undefined ? undefined : Date.parse(atText)
      if (at !== undefined && Number.isNaN(at)) throw badRequest('at must be a timestamp')
      const advanceMs = body.advanceMs === undefined ? undefined : integer(body, 'advanceMs', -1e13, 1e13)
      const now = state.moveClock({ at, advanceMs, real: flag(body, 'real', true) ?? false })
      return json({ now: new Date(now).toISOString() })
    })
    .add('DELETE', '/clock', () => json({ now: new Date(state.moveClock({ real: true })).toISOString() }))
    .add('GET', '/push', () => json({ items: state.pushDeliveries }))
    .add('PUT', '/update', async (request) => {
      const body = asObject(await request.json())
      state.update = {
        version: text(body, 'version', { max: 64 }),
        notes: text(body, 'notes', { optional: true, max: 10_000 }) ?? '',
        pubDate: text(body, 'pubDate', { optional: true, max: 64 }) ?? new Date(state.now()).toISOString(),
        url: text(body, 'url', { optional: true, max: 2048 }) ?? '',
        signature: text(body, 'signature', { optional: true, max: 4096 }) ?? '',
      }
      return noContent()
    })
    .add('DELETE', '/update', () => {
      state.update = null
      return noContent()
    })
    .add('POST', '/reset', async () => {
      await reseed()
      return noContent()
    })
  devMailControls(router, context)
  devRequestControls(router, context)
  return router
}
