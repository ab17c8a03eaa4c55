// Web push through the whole service: a browser's subscription is registered for its device, new mail
// reaches it (signed with the configured VAPID key, readable only with the subscription's keys) when no
// open connection of the user took the mail, and registrations go with sign-out and account deletion.
import assert from 'node:assert/strict'
import { EventEmitter, once } from 'node:events'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import Sqlite from 'better-sqlite3'
import { vapidKeys } from '../push/vapid.ts'
import { DATABASE_FILE } from '../storage/database.ts'
import { startDovecot, type Dovecot } from './support/dovecot.ts'
import { rfc822 } from './support/mailHarness.ts'
import { decrypt, PushEndpoint, vapidClaims } from './support/push-endpoint.ts'
import { Api, confirmation, DEVICE, memoryLog, openChannel, PASSWORD, signUp, useService, type LogLine } from './support/service.ts'

// The key pair is the configuration's, as an operator sets it (the private half alone: the public follows).
const PRIVATE_KEY = 'xw8OyN4SuCKTaFA4VYu1ZNqhV1fjPNbxlq3u7rU7Chc'
process.env.PELIMO_VAPID_PRIVATE_KEY = PRIVATE_KEY
process.env.PELIMO_VAPID_SUBJECT = 'mailto:operators@example.test'

const endpoint = new PushEndpoint()
const agent = await endpoint.start()
// The service's log, watched: a push's outcome shows there once the push service has answered.
const logged = new EventEmitter()
const log = memoryLog()
for (const level of ['info', 'warn', 'error'] as const) {
  const keep = log[level]
  log[level] = (event, fields) => {
    keep(event, fields)
    logged.emit('line')
  }
}
const ctx = useService({ pushTransport: { agent, anyAddress: true }, log })

async function logLine(test: (line: LogLine) => boolean): Promise<LogLine> {
  const deadline = Date.now() + 15_000
  for (;;) {
    const found = log.lines.find(test)
    if (found) return found
    if (Date.now() > deadline) throw new Error(`no such log line in ${JSON.stringify(log.lines.map((l) => l.event))}`)
    await Promise.race([once(logged, 'line'), new Promise((wake) => setTimeout(wake, deadline - Date.now()).unref())])
  }
}
let dovecot: Dovecot
after(() => endpoint.close())

before(async () => {
  dovecot = await startDovecot()
})
after(() => dovecot?.stop())

async function confirmedUser(): Promise<{ api: Api; email: string; id: string }> {
  const { api, email, reply } = await signUp(ctx.url)
  const { code } = confirmation((await ctx.smtp.mailTo(email, (m) => m.text.includes('confirmation code'))).text)
  assert.equal((await api.post('/auth/verify-code', { code })).status, 204)
  return { api, email, id: reply.body.user.id }
}

function registrations(userId: string): { kind: string; session_id: string }[] {
  const db = new Sqlite(join(ctx.dataDir, DATABASE_FILE), { readonly: true })
  try {
    return db.prepare('SELECT kind, session_id FROM push_registrations WHERE user_id = ? ORDER BY kind').all(userId) as { kind: string; session_id: string }[]
  } finally {
    db.close()
  }
}

describe('new mail by web push', () => {
  test('arrives, signed and encrypted for the subscription, only while no open connection took the mail', async () => {
    const { api, id: userId } = await confirmedUser()
    const mailbox = `push-${process.pid}@example.test`
    await dovecot.addUser(mailbox, 'imap-secret-Pu55')
    const server = { host: '127.0.0.1', port: dovecot.imapPort, security: 'none', username: mailbox }
    const live = await openChannel(ctx.url, api.token!)
    await live.next('ready')
    const added = await api.post('/mail/accounts', { email: mailbox, password: 'imap-secret-Pu55', imap: server, smtp: { ...server, port: 25 } })
    assert.equal(added.status, 201, JSON.stringify(added.body))
    let update = await live.next('account.updated')
    while (update.data.syncStatus !== 'idle') update = await live.next('account.updated')

    // Mail is delivered and the mailbox asked to synchronise, as a client's refresh does, so the test
    // does not depend on when the engine is back in IDLE.
    const deliver = async (subject: string, from?: string) => {
      await dovecot.deliver(mailbox, rfc822({ subject, from, to: mailbox }))
      assert.equal((await api.post(`/mail/accounts/${added.body.id}/sync`, {})).status, 204)
    }
    const browser = endpoint.subscribe(`/push/${userId}`)
    assert.equal((await api.post('/push/subscribe', { kind: 'webpush', subscription: browser.json })).status, 204)

    // An open client takes the mail: nothing is pushed for it.
    await deliver('Seen live', 'Ada Lovelace <ada@example.test>')
    const shown = await live.next('message.new')
    assert.equal(shown.data.message.subject, 'Seen live')
    live.socket.close()
    await live.closed

    // With the client closed the next mail is pushed, and it is the only push.
    await deliver('While away', 'Grace Hopper <grace@example.test>')
    const [arrival, ...more] = await endpoint.waitFor(`/push/${userId}`)
    assert.equal(more.length, 0)
    const message = (await api.get('/mail/messages?role=inbox&limit=50')).body.items.find((m: { subject: string }) => m.subject === 'While away')
    assert.deepEqual(JSON.parse(decrypt(arrival!, browser)), { title: 'Grace Hopper', body: 'While away', id: message.id, folderId: message.folderId, userId })
    assert.equal(endpoint.arrivals.filter((a) => a.path === `/push/${userId}`).length, 1, 'the mail taken live was never pushed')

    const { key, claims } = vapidClaims(arrival!)
    assert.equal(key, vapidKeys(PRIVATE_KEY)!.publicKey)
    assert.equal((await api.get('/push/vapid')).body.publicKey, key)
    assert.deepEqual([claims.aud, claims.sub], [endpoint.url, 'mailto:operators@example.test'])
    assert.ok(claims.exp * 1000 > Date.now() && claims.exp * 1000 <= Date.now() + 24 * 3600_000)
    assert.ok(Number(arrival!.headers.ttl) > 0)

    // A subscription its push service has forgotten (410) is dropped at the next push.
    endpoint.statusFor.set(`/push/${userId}`, 410)
    await deliver('To a gone browser')
    await endpoint.waitFor(`/push/${userId}`, 2)
    const dropped = await logLine((l) => l.event === 'push.failed' && l.fields.userId === userId)
    assert.equal(dropped.fields.dropped, true)
    assert.deepEqual(registrations(userId), [])
  })
})

describe('registrations', () => {
  test('belong to the device: withdrawn by the client, by signing that device out, and by deleting the account', async () => {
    const { api, email, id: userId } = await confirmedUser()
    const other = new Api(ctx.url)
    other.token = (await other.post('/auth/login', { email, password: PASSWORD, device: DEVICE })).body.token
    const mine = endpoint.subscribe('/push/mine')
    const theirs = endpoint.subscribe('/push/theirs')
    assert.equal((await api.post('/push/subscribe', { kind: 'webpush', subscription: mine.json })).status, 204)
    assert.equal((await other.post('/push/subscribe', { kind: 'webpush', subscription: theirs.json })).status, 204)
    assert.equal((await other.post('/push/subscribe', { kind: 'fcm', token: 'device-token-1' })).status, 204)
    const operatorView = () => registrations(userId).map((r) => r.kind)
    assert.deepEqual(operatorView(), ['fcm', 'webpush', 'webpush'])

    // The client withdraws one; withdrawing an address it does not hold changes nothing.
    assert.equal((await api.delete('/push/subscribe', { endpoint: mine.json.endpoint })).status, 204)
    assert.equal((await api.delete('/push/subscribe', { endpoint: theirs.json.endpoint.replace('theirs', 'nobody') })).status, 204)
    assert.deepEqual(operatorView(), ['fcm', 'webpush'])

    // Signing the other device out withdraws its registrations, not this device's.
    assert.equal((await api.post('/push/subscribe', { kind: 'webpush', subscription: mine.json })).status, 204)
    assert.equal((await other.post('/auth/logout', {})).status, 204)
    const left = registrations(userId)
    assert.deepEqual(left.map((r) => r.kind), ['webpush'])

    // Deleting the account withdraws the rest.
    assert.equal((await api.delete('/me', { password: PASSWORD })).status, 204)
    assert.deepEqual(registrations(userId), [])
  })
})
