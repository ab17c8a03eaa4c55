import assert from 'node:assert/strict'
import { createServer } from 'node:net'
import { once } from 'node:events'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import Sqlite from 'better-sqlite3'
import { DATABASE_FILE } from '../storage/database.ts'
import { startDovecot, type Dovecot } from './support/dovecot.ts'
import { Api, confirmation, openChannel, signUp, useService } from './support/service.ts'

const ctx = useService()
let dovecot: Dovecot
const MAILBOX = 'ada@example.test'
const MAILBOX_PASSWORD = 'imap-secret-Zq81'

before(async () => {
  dovecot = await startDovecot()
  await dovecot.addUser(MAILBOX, MAILBOX_PASSWORD)
})
after(() => dovecot?.stop())

/** A signed-up user whose address is confirmed, so mail operations are open to it. */
async function confirmedUser(): Promise<Api> {
  const { api, email } = await signUp(ctx.url)
  const { code } = confirmation((await ctx.smtp.mailTo(email, (m) => m.text.includes('confirmation code'))).text)
  assert.equal((await api.post('/auth/verify-code', { code })).status, 204)
  return api
}

const settings = (port: number, host = '127.0.0.1') => ({
  imap: { host, port, security: 'none', username: MAILBOX },
  smtp: { host, port: 25, security: 'none', username: MAILBOX },
})

/** A loopback port nothing listens on. */
async function closedPort(): Promise<number> {
  const server = createServer()
  server.listen(0, '127.0.0.1')
  await once(server, 'listening')
  const port = (server.address() as { port: number }).port
  server.close()
  await once(server, 'close')
  return port
}

describe('adding a mailbox', () => {
  test('the server refuses the login or cannot be reached: connection_failed with its words, and nothing is kept', async () => {
    const api = await confirmedUser()
    const cases: [string, Record<string, unknown>, RegExp][] = [
      ['wrong password', { email: MAILBOX, password: 'not the password', ...settings(dovecot.imapPort) }, /login refused/i],
      ['unreachable host', { email: MAILBOX, password: MAILBOX_PASSWORD, ...settings(await closedPort()) }, /could not connect to 127\.0\.0\.1:\d+ \(ECONNREFUSED\)/],
    ]
    for (const [name, body, words] of cases) {
      const reply = await api.post('/mail/accounts', body)
      assert.deepEqual([reply.status, reply.body.error.code], [422, 'connection_failed'], name)
      assert.match(reply.body.error.message, words, name)
      assert.ok(!JSON.stringify(reply.body).includes(String(body.password)), name)
    }
    assert.deepEqual((await api.get('/mail/accounts')).body, [])
  })

  test('right settings add the mailbox: its record, never its password, in the reply, the list and the frames', async () => {
    const api = await confirmedUser()
    const live = await openChannel(ctx.url, api.token!)
    await live.next('ready')
    const reply = await api.post('/mail/accounts', { email: MAILBOX, password: MAILBOX_PASSWORD, displayName: ' Work ', ...settings(dovecot.imapPort) })
    assert.equal(reply.status, 201, JSON.stringify(reply.body))
    const { id, ...record } = reply.body
    assert.match(id, /^[A-Za-z0-9_-]{1,128}$/)
    assert.deepEqual(record, {
      email: MAILBOX, displayName: 'Work', senderName: '', color: '', provider: 'custom', authType: 'password',
      syncStatus: 'pending', syncError: '', pausedReason: '', lastSyncedAt: null,
    })
    const list = await api.get('/mail/accounts')
    // The synchronisation state moves on its own; the rest is the mailbox as added.
    const settled = ({ syncStatus, syncError, lastSyncedAt, ...rest }: Record<string, unknown>) => rest
    assert.deepEqual(list.body.map(settled), [settled(reply.body)])
    const frame = await live.next('account.updated')
    assert.deepEqual(frame.data, reply.body)
    live.socket.close()
    for (const text of [JSON.stringify(reply.body), JSON.stringify(list.body), JSON.stringify(frame)]) assert.ok(!text.includes(MAILBOX_PASSWORD))
    const again = await api.post('/mail/accounts', { email: MAILBOX.toUpperCase(), password: MAILBOX_PASSWORD, ...settings(dovecot.imapPort) })
    assert.deepEqual([again.status, again.body.error.code], [409, 'account_exists'])
    // Another user adds the same mailbox as their own.
    const other = await confirmedUser()
    assert.equal((await other.post('/mail/accounts', { email: MAILBOX, password: MAILBOX_PASSWORD, ...settings(dovecot.imapPort) })).status, 201)
  })

  test('the password is stored sealed, and appears in no log line', async () => {
    const api = await confirmedUser()
    const reply = await api.post('/mail/accounts', { email: MAILBOX, password: MAILBOX_PASSWORD, ...settings(dovecot.imapPort) })
    assert.equal(reply.status, 201)
    const file = readFileSync(join(ctx.dataDir, DATABASE_FILE))
    const wal = (() => {
      try {
        return readFileSync(join(ctx.dataDir, `${DATABASE_FILE}-wal`))
      } catch {
        return Buffer.alloc(0)
      }
    })()
    for (const bytes of [file, wal]) assert.equal(bytes.indexOf(MAILBOX_PASSWORD), -1)
    const db = new Sqlite(join(ctx.dataDir, DATABASE_FILE), { readonly: true })
    try {
      const sealed = db.prepare('SELECT credentials FROM accounts WHERE id = ?').pluck().get(reply.body.id) as Buffer
      assert.ok(Buffer.isBuffer(sealed) && sealed.length > MAILBOX_PASSWORD.length + 28)
    } finally {
      db.close()
    }
    assert.ok(!JSON.stringify(ctx.log.lines).includes(MAILBOX_PASSWORD))
  })

  test('refusals before any connection', async () => {
    const api = await confirmedUser()
    const cases: [Record<string, unknown>, number, string][] = [
      [{ email: 'nope', password: 'x', ...settings(dovecot.imapPort) }, 400, 'invalid_email'],
      [{ email: MAILBOX, password: '', ...settings(dovecot.imapPort) }, 400, 'invalid_request'],
      [{ email: MAILBOX, password: 'x', imap: settings(1).imap }, 400, 'invalid_request'],
      [{ email: MAILBOX, password: 'x', ...settings(70000) }, 400, 'invalid_request'],
      [{ email: MAILBOX, password: 'x' }, 422, 'autoconfig_failed'],
    ]
    for (const [body, status, code] of cases) {
      const reply = await api.post('/mail/accounts', body)
      assert.deepEqual([reply.status, reply.body.error.code], [status, code], JSON.stringify(body))
    }
    const lookup = await api.post('/mail/autoconfig', { email: MAILBOX })
    assert.deepEqual([lookup.status, lookup.body.error.code], [422, 'autoconfig_failed'])
  })
})

describe('a mailbox added', () => {
  test('label, sender name and colour change, reach the user\'s channel, and belong to the owner alone', async () => {
    const api = await confirmedUser()
    const { id } = (await api.post('/mail/accounts', { email: MAILBOX, password: MAILBOX_PASSWORD, ...settings(dovecot.imapPort) })).body
    const changed = await api.patch(`/mail/accounts/${id}`, { displayName: 'Home', senderName: 'Ada L.', color: '#336699' })
    assert.equal(changed.status, 200)
    assert.deepEqual([changed.body.displayName, changed.body.senderName, changed.body.color], ['Home', 'Ada L.', '#336699'])
    assert.deepEqual((await api.get('/mail/accounts')).body[0], changed.body)
    const stranger = await confirmedUser()
    for (const reply of [
      await stranger.patch(`/mail/accounts/${id}`, { displayName: 'Mine' }),
      await stranger.post(`/mail/accounts/${id}/sync`),
      await stranger.put(`/mail/accounts/${id}/credentials`, { password: MAILBOX_PASSWORD }),
      await stranger.delete(`/mail/accounts/${id}`),
    ]) assert.deepEqual([reply.status, reply.body.error.code], [404, 'not_found'])
    assert.equal((await api.get('/mail/accounts')).body[0].displayName, 'Home')
  })

  test('a new password is checked with the server before it is kept', async () => {
    const api = await confirmedUser()
    const { id } = (await api.post('/mail/accounts', { email: MAILBOX, password: MAILBOX_PASSWORD, ...settings(dovecot.imapPort) })).body
    const wrong = await api.put(`/mail/accounts/${id}/credentials`, { password: 'not the password' })
    assert.deepEqual([wrong.status, wrong.body.error.code], [422, 'connection_failed'])
    assert.equal((await api.put(`/mail/accounts/${id}/credentials`, { password: MAILBOX_PASSWORD })).status, 204)
    assert.equal((await api.post(`/mail/accounts/${id}/sync`)).status, 204)
  })

  test('removing it takes it out of the list and tells the clients to reload', async () => {
    const api = await confirmedUser()
    const { id } = (await api.post('/mail/accounts', { email: MAILBOX, password: MAILBOX_PASSWORD, ...settings(dovecot.imapPort) })).body
    const live = await openChannel(ctx.url, api.token!)
    await live.next('ready')
    assert.equal((await api.delete(`/mail/accounts/${id}`)).status, 204)
    assert.deepEqual((await api.get('/mail/accounts')).body, [])
    assert.equal((await api.delete(`/mail/accounts/${id}`)).status, 404)
    const db = new Sqlite(join(ctx.dataDir, DATABASE_FILE), { readonly: true })
    try {
      assert.equal(db.prepare('SELECT count(*) FROM accounts WHERE id = ?').pluck().get(id), 0)
    } finally {
      db.close()
    }
    assert.deepEqual((await live.next('resync')).data, {})
    live.socket.close()
  })
})

describe('what this service does not offer yet', () => {
  test('answers not_supported rather than "no such operation"', async () => {
    const api = await confirmedUser()
    const drafts = { accountId: 'a', mode: 'new', to: [], cc: [], bcc: [], subject: '', text: '', html: '' }
    const requests: [string, string, unknown][] = [
      ['POST', '/mail/drafts', drafts],
    ]
    for (const [method, path, body] of requests) {
      const reply = await api.request(method, `/api/v1${path}`, body)
      assert.deepEqual([reply.status, reply.body?.error?.code], [501, 'not_supported'], `${path}: ${JSON.stringify(reply.body)}`)
    }
    // The push key is made once and kept: subscriptions are bound to it.
    const key = (await api.get('/push/vapid')).body.publicKey
    assert.match(key, /^[A-Za-z0-9_-]{87}$/)
    assert.equal(Buffer.from(key, 'base64url')[0], 4)
    await ctx.restart()
    const again = new Api(ctx.url, api.token)
    assert.equal((await again.get('/push/vapid')).body.publicKey, key)
    // Without a provider table no provider is offered, and starting with one is refused as such.
    assert.deepEqual((await again.get('/oauth/providers')).body, { google: false, microsoft: false })
    const start = await again.post('/oauth/google/start', { email: '' })
    assert.deepEqual([start.status, start.body.error?.code], [400, 'unsupported_provider'])
    assert.equal((await again.get('/updates/linux/x86_64/1.0.0')).status, 204)
  })
})
