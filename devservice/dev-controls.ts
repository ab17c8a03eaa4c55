// Test controls under /__dev/, present only when the service runs for development or tests.
import { addressList, asObject, flag, integer, oneOf, text } from './body.ts'
import { badRequest, notFound } from './errors.ts'
import type { Faults } from './faults.ts'
import { json, noContent, Router } from './http.ts'
import { hashPassword } from './passwords.ts'
import type { Realtime } from './realtime.ts'
import type { FolderRole } from './records.ts'
import { DEMO_EMAIL } from './seed.ts'
import type { ServiceState } from './state.ts'

export interface DevControlsContext {
  state: ServiceState
  realtime: Realtime
  faults: Faults
  reseed: () => Promise<void>
}

const ROLES = ['inbox', 'sent', 'drafts', 'trash', 'junk', 'archive', 'all'] as const

export function devControls({ state, realtime, faults, reseed }: DevControlsContext): Router {
  return new Router()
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
    .add('POST', '/deliver', async (request) => {
      const body = asObject(await request.json())
      const accountId = text(body, 'accountId', { optional: true, max: 128 })
      const account = accountId
        ? state.accounts.get(accountId)
        : [...state.accounts.values()].find((a) => a.userId === state.userByEmail(DEMO_EMAIL)?.id)
      if (!account) throw notFound('Mailbox')
      const folderId = text(body, 'folderId', { optional: true, max: 128 })
      const role: FolderRole = body.role === undefined ? 'inbox' : oneOf(body, 'role', ROLES)
      const folder = folderId ? state.folders.get(folderId) : state.roleFolder(account.id, role)
      if (!folder || folder.accountId !== account.id) throw notFound('Folder')
      const from = body.from === undefined ? [{ name: 'Jordan Lee', email: 'jordan.lee@example.org' }] : addressList({ from: [body.from] }, 'from')
      const count = body.count === undefined ? 1 : integer(body, 'count', 1, 5000)
      const subject = text(body, 'subject', { optional: true, max: 1000 }) ?? 'Hello from the test controls'
      const date = body.date === undefined ? state.now() : Date.parse(text(body, 'date', { max: 64 }))
      if (Number.isNaN(date)) throw badRequest('date must be a timestamp')
      const notify = flag(body, 'notify', true) ?? true
      const input = {
        from: from[0]!,
        to: body.to === undefined ? undefined : addressList(body, 'to'),
        text: text(body, 'text', { optional: true, max: 1_000_000 }) ?? 'A message delivered just now.',
        html: text(body, 'html', { optional: true, max: 2_000_000 }),
        seen: flag(body, 'seen', true) ?? false,
        flagged: flag(body, 'flagged', true) ?? false,
        threadId: text(body, 'threadId', { optional: true, max: 128 }),
      }
      // With a count, message i is i minutes older than the first (or all share `date` when `sameDate`).
      const sameDate = flag(body, 'sameDate', true) ?? false
      let message = state.composeMessage(account, { ...input, subject, date })
      for (let i = 0; i < count; i++) {
        if (i > 0) message = state.composeMessage(account, { ...input, subject: `${subject} ${i + 1}`, date: sameDate ? date : date - i * 60_000 })
        state.deliver(folder, message, notify)
      }
      return json({ message: state.summary(message) }, 201)
    })
    .add('POST', '/sync', async (request) => {
      const body = asObject(await request.json())
      const status = oneOf(body, 'syncStatus', ['idle', 'pending', 'syncing', 'error', 'paused'] as const)
      const pausedReason = body.pausedReason === undefined ? '' : oneOf(body, 'pausedReason', ['inactive', 'admin'] as const)
      return json(state.setSyncState(text(body, 'accountId', { max: 128 }), status, text(body, 'syncError', { optional: true, max: 1000 }) ?? '', pausedReason))
    })
    .add('POST', '/faults', async (request) => {
      const body = asObject(await request.json())
      const fault = faults.add({
        path: text(body, 'path', { max: 1000 }),
        method: body.method === undefined ? '*' : text(body, 'method', { max: 10 }).toUpperCase(),
        remaining: body.count === undefined ? 1 : integer(body, 'count', 1, 10_000),
        mode: body.mode === undefined ? 'status' : oneOf(body, 'mode', ['status', 'timeout', 'stall', 'delay'] as const),
        status: body.status === undefined ? 500 : integer(body, 'status', 400, 599),
        code: text(body, 'code', { optional: true, max: 100 }) ?? 'injected_failure',
        message: text(body, 'message', { optional: true, max: 1000 }) ?? 'Injected failure',
        html: flag(body, 'html', true) ?? false,
        delayMs: body.delayMs === undefined ? 1000 : integer(body, 'delayMs', 0, 600_000),
      })
      return json(fault, 201)
    })
    .add('GET', '/faults', () => json({ items: faults.all() }))
    .add('DELETE', '/faults', () => {
      faults.clear()
      return noContent()
    })
    .add('POST', '/ws/drop', () => json({ dropped: realtime.dropAll() }))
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
}
