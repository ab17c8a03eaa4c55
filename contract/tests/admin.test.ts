import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { ADMIN, Api, freshUser, needs, openChannel, signIn, useService } from './support.ts'

const ctx = useService()

test('the administration replies need operator rights', async () => {
  const { api } = await freshUser(ctx.url, false)
  for (const path of ['/admin/overview', '/admin/users?q=&limit=50', '/admin/events?limit=100', '/admin/sync/errors']) {
    const reply = await api.get(path)
    assert.equal(reply.status, 403, path)
    assert.equal(reply.body.error.code, 'forbidden')
  }
  assert.equal((await api.post('/admin/accounts/a-x/pause')).status, 403)
})

describe('the administration replies', needs('demoData'), () => {
  test('the overview has every figure the console reads', async () => {
    const admin = await signIn(ctx.url, ADMIN)
    const { body } = await admin.get('/admin/overview')
    assert.ok(Date.parse(body.generatedAt), 'generatedAt')
    const { users, accounts, storage, signupsByDay } = body.overview
    for (const key of ['total', 'verified', 'new30d', 'active1d', 'active7d', 'active30d']) assert.equal(typeof users[key], 'number', `users.${key}`)
    for (const key of ['total', 'running', 'errors']) assert.equal(typeof accounts[key], 'number', `accounts.${key}`)
    assert.equal(accounts.errors, 1)
    assert.deepEqual(accounts.pausedByReason, { inactive: 1, admin: 1 })
    assert.ok(Object.values(accounts.byProvider).every((n) => typeof n === 'number'), 'byProvider counts')
    assert.ok('' in accounts.byProvider, 'custom servers under the empty key')
    for (const key of ['databaseBytes', 'messages', 'messagesBytes', 'bodies', 'bodiesBytes']) assert.equal(typeof storage[key], 'number', `storage.${key}`)
    assert.ok(signupsByDay.length > 0 && signupsByDay.every((d: any) => /^\d{4}-\d{2}-\d{2}$/.test(d.day) && d.count > 0), 'sign-ups by day')
    assert.ok(body.funnel30d['user.signup'] > 0, 'funnel')
    assert.equal(body.policy.inactivePauseAfterHours, 336)
  })

  test('users page newest first by createdAt without gaps, and search by address or name', async () => {
    const admin = await signIn(ctx.url, ADMIN)
    const seen: any[] = []
    let before = ''
    for (;;) {
      const page = (await admin.get(`/admin/users?q=&limit=7${before ? `&before=${encodeURIComponent(before)}` : ''}`)).body.items
      seen.push(...page)
      if (page.length < 7) break
      before = page.at(-1).createdAt
    }
    assert.equal(new Set(seen.map((u) => u.id)).size, seen.length)
    assert.equal(seen.length, (await admin.get('/admin/overview')).body.overview.users.total)
    for (const u of seen) if (u.lastActiveAt) assert.ok(Date.parse(u.lastActiveAt) >= Date.parse(u.createdAt), `${u.email} was active before signing up`)
    const times = seen.map((u) => Date.parse(u.createdAt))
    assert.deepEqual(times, [...times].sort((a, b) => b - a))
    for (const key of ['id', 'email', 'displayName', 'emailVerified', 'accounts', 'paused', 'syncErrors', 'sessions', 'createdAt']) assert.ok(key in seen[0], key)
    const found = (await admin.get('/admin/users?q=DEMO%40pelimo&limit=50')).body.items
    assert.deepEqual(found.map((u: any) => u.email), ['demo@pelimo.test'])
    assert.equal((await admin.get('/admin/users?q=&limit=50&before=yesterday')).status, 400)
  })

  test('user detail lists mailboxes with usage, sessions, push devices and recent events', async () => {
    const admin = await signIn(ctx.url, ADMIN)
    const [demo] = (await admin.get('/admin/users?q=demo%40pelimo.test&limit=50')).body.items
    const { body } = await admin.get(`/admin/users/${demo.id}`)
    assert.equal(body.user.email, 'demo@pelimo.test')
    for (const key of ['displayName', 'isAdmin', 'emailVerified', 'createdAt', 'lastActiveAt']) assert.ok(key in body.user, key)
    assert.ok(Array.isArray(body.sessions), 'sessions')
    assert.equal(typeof body.pushDevices, 'number')
    assert.equal(body.accounts.length, 2)
    for (const row of body.accounts) {
      for (const key of ['id', 'email', 'displayName', 'provider', 'authType', 'syncStatus']) assert.ok(key in row, key)
      assert.ok(row.usage.messages > 0 && row.usage.messagesBytes > 0 && row.usage.bodiesBytes > 0, 'usage')
    }
    assert.ok(Array.isArray(body.events), 'events')
    assert.equal((await admin.get('/admin/users/u-unknown')).status, 404)
  })

  test('pausing and resuming a mailbox is logged and reaches its owner', async () => {
    const admin = await signIn(ctx.url, ADMIN)
    const { api, accountId } = await freshUser(ctx.url)
    const channel = await openChannel(ctx.url, api.token!)
    assert.equal((await admin.post(`/admin/accounts/${accountId}/pause`)).status, 204)
    const paused = await channel.next((f) => f.type === 'account.updated' && f.data.syncStatus === 'paused')
    assert.equal(paused.data.pausedReason, 'admin')
    assert.equal((await admin.post(`/admin/accounts/${accountId}/resume`)).status, 204)
    await channel.next((f) => f.type === 'account.updated' && f.data.syncStatus !== 'paused')
    const events = (await admin.get('/admin/events?limit=5')).body.items
    assert.deepEqual(events.slice(0, 2).map((e: any) => e.type), ['sync.resumed', 'sync.paused'])
    assert.equal((await admin.post('/admin/accounts/a-unknown/pause')).status, 404)
    channel.close()
  })

  test('events page newest first by id, filtered by type and user', async () => {
    const admin = await signIn(ctx.url, ADMIN)
    const all: any[] = []
    let before = ''
    for (;;) {
      const page = (await admin.get(`/admin/events?limit=10${before ? `&before=${before}` : ''}`)).body.items
      all.push(...page)
      if (page.length < 10) break
      before = page.at(-1).id
    }
    assert.equal(new Set(all.map((e) => e.id)).size, all.length)
    assert.deepEqual(all.map((e) => e.id), [...all.map((e) => e.id)].sort().reverse())
    for (const key of ['id', 'createdAt', 'type', 'props']) assert.ok(key in all[0], key)
    const signups = (await admin.get('/admin/events?type=user.signup&limit=100')).body.items
    assert.ok(signups.length > 0 && signups.every((e: any) => e.type === 'user.signup'), 'only sign-ups')
    const one = signups[0].userId
    const mine = (await admin.get(`/admin/events?user=${one}&limit=100`)).body.items
    assert.ok(mine.every((e: any) => e.userId === one), 'only that user')
    assert.equal((await admin.get('/admin/events?before=nonsense&limit=100')).status, 400)
  })

  test('sync errors list the failing mailboxes with their server and reason', async () => {
    const admin = await signIn(ctx.url, ADMIN)
    const { body } = await admin.get('/admin/sync/errors')
    assert.equal(body.items.length, 1)
    const [row] = body.items
    for (const key of ['id', 'email', 'provider', 'authType', 'syncError', 'lastSyncedAt']) assert.ok(key in row, key)
    assert.equal(typeof row.imap.host, 'string')
    assert.match(row.syncError, /AUTHENTICATIONFAILED/)
  })
})

describe('the operator is also an ordinary user', needs('demoData'), () => {
  test('the operator signs in with the demo password, is marked isAdmin, and owns a failing and a paused mailbox', async () => {
    const admin = await signIn(ctx.url, ADMIN)
    const me = await admin.get('/me')
    assert.equal(me.body.user.isAdmin, true)
    const accounts = (await admin.get('/mail/accounts')).body
    assert.deepEqual(accounts.map((a: any) => [a.syncStatus, a.pausedReason, a.authType]), [['error', '', 'password'], ['paused', 'inactive', 'oauth2']])
    assert.match(accounts[0].syncError, /AUTHENTICATIONFAILED/)
    assert.equal((await new Api(ctx.url).post('/auth/login', { email: ADMIN.email, password: 'not it' })).status, 401)
  })
})
