import assert from 'node:assert/strict'
import { createECDH, randomBytes } from 'node:crypto'
import { after, before, describe, test } from 'node:test'
import { startDovecot, type Dovecot } from './support/dovecot.ts'
import { Api, confirmation, DEVICE, openChannel, PASSWORD, signUp, useService } from './support/service.ts'

const OPERATOR = `operator-${process.pid}@example.test`
// Operators are named by the setting before the service starts.
process.env.PELIMO_ADMIN_EMAILS = ` ${OPERATOR.toUpperCase()} , nobody-else@example.test`

const ctx = useService()
let dovecot: Dovecot
const MAILBOX = 'grace@example.test'
const MAILBOX_PASSWORD = 'imap-secret-Kx27'

before(async () => {
  dovecot = await startDovecot()
  await dovecot.addUser(MAILBOX, MAILBOX_PASSWORD)
})
after(() => dovecot?.stop())

async function confirmedUser(email?: string): Promise<Api> {
  const { api, email: address } = await signUp(ctx.url, email)
  const { code } = confirmation((await ctx.smtp.mailTo(address, (m) => m.text.includes('confirmation code'))).text)
  assert.equal((await api.post('/auth/verify-code', { code })).status, 204)
  return api
}

let operatorApi: Api | null = null
async function operator(): Promise<Api> {
  operatorApi ??= await confirmedUser(OPERATOR)
  return operatorApi
}

const CONSOLE_PAGES = ['/admin/overview', '/admin/users', '/admin/users/u-none', '/admin/events', '/admin/sync/errors']

describe('who may use the console', () => {
  test('an ordinary user is refused every page and action with 403', async () => {
    const api = await confirmedUser()
    for (const path of CONSOLE_PAGES) assert.deepEqual([path, (await api.get(path)).status], [path, 403])
    for (const action of ['pause', 'resume']) assert.equal((await api.post(`/admin/accounts/a-none/${action}`, {})).status, 403, action)
    assert.equal((await api.get('/me')).body.user.isAdmin, false)
  })

  test('an address named in PELIMO_ADMIN_EMAILS is an operator once confirmed, not before', async () => {
    const { api } = await signUp(ctx.url, `nobody-else@example.test`)
    assert.equal((await api.get('/admin/overview')).status, 403)
    const op = await operator()
    const overview = await op.get('/admin/overview')
    assert.equal(overview.status, 200, JSON.stringify(overview.body))
    assert.equal((await op.get('/me')).body.user.isAdmin, true)
  })
})

describe('figures and lists', () => {
  test('the overview counts users, mailboxes and the last 30 days from the database', async () => {
    const op = await operator()
    const beforeReply = (await op.get('/admin/overview')).body
    await signUp(ctx.url)
    const { body } = await op.get('/admin/overview')
    assert.equal(body.overview.users.total, beforeReply.overview.users.total + 1)
    assert.equal(body.overview.users.new30d, beforeReply.overview.users.new30d + 1)
    assert.ok(body.overview.users.verified < body.overview.users.total)
    const today = new Date().toISOString().slice(0, 10)
    assert.equal(body.overview.signupsByDay.find((d: { day: string }) => d.day === today)?.count, body.overview.users.new30d)
    assert.equal(body.funnel30d['user.signup'], (beforeReply.funnel30d['user.signup'] ?? 0) + 1)
    assert.deepEqual(body.policy, { inactivePauseAfterHours: 336 })
    assert.ok(body.overview.storage.databaseBytes > 0)
    assert.ok(!Number.isNaN(Date.parse(body.generatedAt)))
  })

  test('users page newest first by `before`, and `q` finds a piece of the address', async () => {
    const op = await operator()
    const tag = `pager${process.pid}x`
    const made: string[] = []
    for (let i = 0; i < 5; i++) made.push((await signUp(ctx.url, `${tag}-${i}@example.test`)).email)
    const seen: string[] = []
    let before = ''
    for (let page = 0; page < 5; page++) {
      const reply = await op.get(`/admin/users?q=${tag.toUpperCase()}&limit=2${before ? `&before=${encodeURIComponent(before)}` : ''}`)
      assert.equal(reply.status, 200)
      assert.ok(reply.body.items.length <= 2)
      if (!reply.body.items.length) break
      seen.push(...reply.body.items.map((u: { email: string }) => u.email))
      before = reply.body.items.at(-1).createdAt
    }
    assert.deepEqual(seen, [...made].reverse())
    const one = (await op.get(`/admin/users?q=${tag}-3`)).body.items
    assert.deepEqual(one.map((u: { email: string; accounts: number; sessions: number }) => [u.email, u.accounts, u.sessions]), [[made[3], 0, 1]])
    // A LIKE wildcard in the search is a plain character.
    assert.deepEqual((await op.get(`/admin/users?q=${encodeURIComponent('pager%x')}`)).body.items, [])
    assert.equal((await op.get('/admin/users?limit=0')).status, 400)
    assert.equal((await op.get('/admin/users?before=yesterday')).status, 400)
  })

  test('events page newest first by `before`, filtered by type and user', async () => {
    const op = await operator()
    const { reply } = await signUp(ctx.url)
    const userId = reply.body.user.id
    const all = (await op.get('/admin/events?limit=3')).body.items
    assert.equal(all.length, 3)
    for (const e of all) assert.match(e.id, /^ev\d{8}$/)
    const next = (await op.get(`/admin/events?limit=3&before=${all.at(-1).id}`)).body.items
    assert.ok(next.length > 0 && next.every((e: { id: string }) => e.id < all.at(-1).id))
    const mine = (await op.get(`/admin/events?user=${userId}`)).body.items
    assert.ok(mine.length > 0 && mine.every((e: { userId: string }) => e.userId === userId))
    const type = mine[0].type
    const typed = (await op.get(`/admin/events?type=${type}&limit=500`)).body.items
    assert.ok(typed.length >= 1 && typed.every((e: { type: string }) => e.type === type))
    assert.equal((await op.get('/admin/events?before=yesterday')).status, 400)
    const detail = (await op.get(`/admin/users/${userId}`)).body
    assert.deepEqual(detail.events, mine.slice(0, 20))
    assert.equal(detail.sessions.length, 1)
    assert.equal((await op.get('/admin/users/u-none')).status, 404)
  })
})

describe('push devices', () => {
  test("a user's page counts the devices registered for push, from the database", async () => {
    const op = await operator()
    const api = await confirmedUser()
    const userId = (await api.get('/me')).body.user.id
    const count = async () => (await op.get(`/admin/users/${userId}`)).body.pushDevices
    assert.equal(await count(), 0)
    const browser = createECDH('prime256v1')
    const subscription = { endpoint: 'https://push.example.net/send/one', keys: { p256dh: browser.generateKeys().toString('base64url'), auth: randomBytes(16).toString('base64url') } }
    const bad = { ...subscription, keys: { p256dh: 'BP', auth: 'au' } }
    assert.equal((await api.post('/push/subscribe', { kind: 'webpush', subscription: bad })).status, 400)
    assert.equal((await api.post('/push/subscribe', { kind: 'webpush', subscription })).status, 204)
    assert.equal((await api.post('/push/subscribe', { kind: 'fcm', token: 'device-token-a' })).status, 204)
    assert.equal(await count(), 1, 'two registrations of one device')
    const me = (await api.get('/me')).body.user.email
    const other = new Api(ctx.url, (await new Api(ctx.url).post('/auth/login', { email: me, password: PASSWORD, device: DEVICE })).body.token)
    assert.equal((await other.post('/push/subscribe', { kind: 'fcm', token: 'device-token-b' })).status, 204)
    assert.equal(await count(), 2)
    assert.equal((await other.post('/auth/logout', {})).status, 204)
    assert.equal(await count(), 1)
  })
})

describe('pausing a mailbox', () => {
  test('pause reaches the account record and account.updated; the user cannot resume it; the operator can', async () => {
    const op = await operator()
    const api = await confirmedUser()
    const added = await api.post('/mail/accounts', { email: MAILBOX, password: MAILBOX_PASSWORD,
      imap: { host: '127.0.0.1', port: dovecot.imapPort, security: 'none', username: MAILBOX },
      smtp: { host: '127.0.0.1', port: 25, security: 'none', username: MAILBOX } })
    assert.equal(added.status, 201, JSON.stringify(added.body))
    const id = added.body.id
    const live = await openChannel(ctx.url, api.token!)
    await live.next('ready')

    assert.equal((await op.post(`/admin/accounts/${id}/pause`, {})).status, 204)
    let frame = await live.next('account.updated')
    while (frame.data.syncStatus !== 'paused') frame = await live.next('account.updated')
    assert.deepEqual([frame.data.id, frame.data.pausedReason], [id, 'admin'])
    const listed = (await api.get('/mail/accounts')).body.find((a: { id: string }) => a.id === id)
    assert.deepEqual([listed.syncStatus, listed.pausedReason], ['paused', 'admin'])
    const userId = (await api.get('/me')).body.user.id
    const detail = (await op.get(`/admin/users/${userId}`)).body
    assert.deepEqual(detail.accounts.map((a: { id: string; syncStatus: string; pausedReason: string }) => [a.id, a.syncStatus, a.pausedReason]), [[id, 'paused', 'admin']])
    assert.equal((await op.get('/admin/overview')).body.overview.accounts.pausedByReason.admin >= 1, true)

    // Neither the user's own sync nor a new password resumes an operator's pause.
    assert.deepEqual([(await api.post(`/mail/accounts/${id}/sync`, {})).status], [409])
    assert.equal((await api.put(`/mail/accounts/${id}/credentials`, { password: MAILBOX_PASSWORD })).status, 204)
    const still = (await api.get('/mail/accounts')).body.find((a: { id: string }) => a.id === id)
    assert.deepEqual([still.syncStatus, still.pausedReason], ['paused', 'admin'])

    assert.equal((await op.post(`/admin/accounts/${id}/resume`, {})).status, 204)
    frame = await live.next('account.updated')
    assert.deepEqual([frame.data.id, frame.data.syncStatus, frame.data.pausedReason], [id, 'pending', ''])
    // Running again: the engine reports it synchronised.
    do frame = await live.next('account.updated')
    while (frame.data.syncStatus !== 'idle')
    assert.ok(frame.data.lastSyncedAt)
    live.socket.close()

    const trail = (await op.get(`/admin/events?user=${userId}`)).body.items.map((e: { type: string; props: Record<string, unknown> }) => [e.type, e.props.by])
    assert.deepEqual(trail.slice(0, 2), [['sync.resumed', (await op.get('/me')).body.user.id], ['sync.paused', (await op.get('/me')).body.user.id]])
    assert.equal((await op.post('/admin/accounts/a-none/pause', {})).status, 404)
  })
})
