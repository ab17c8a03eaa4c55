import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { Api, freshUser, needs, openChannel, sleep, useService } from './support.ts'

const ctx = useService()

async function waitForStatus(api: Api, id: string, status: string) {
  for (let i = 0; i < 100; i++) {
    const account = ((await api.get('/mail/accounts')).body as any[]).find((a) => a.id === id)
    if (account?.syncStatus === status) return account
    await sleep(20)
  }
  throw new Error(`mailbox ${id} never reached ${status}`)
}

describe('settings lookup', needs('simulatedServers'), () => {
  const cases: [string, number, Record<string, unknown>][] = [
    ['someone@gmail.com', 200, { provider: 'gmail', host: 'imap.gmail.com', notes: ['app_password_required', 'oauth_recommended'] }],
    ['  Someone@Yandex.ru ', 200, { provider: 'yandex', host: 'imap.yandex.ru', notes: ['app_password_required'] }],
    ['someone@outlook.com', 200, { provider: 'outlook', host: 'outlook.office365.com', notes: ['oauth_recommended'] }],
    ['someone@company.test', 200, { provider: 'custom', host: 'imap.company.test', notes: [] }],
    // A provider without IMAP is found, and says so in a note the form shows; adding it is refused.
    ['someone@proton.me', 200, { provider: 'custom', host: 'imap.proton.me', notes: ['unsupported_provider'] }],
    ['someone@unknown-domain.org', 422, { code: 'autoconfig_failed' }],
    ['not an address', 400, { code: 'invalid_email' }],
  ]
  for (const [email, status, expected] of cases) {
    test(`autoconfig of "${email}"`, async () => {
      const { api } = await freshUser(ctx.url, false)
      const reply = await api.post('/mail/autoconfig', { email })
      assert.equal(reply.status, status)
      if (status !== 200) return assert.equal(reply.body.error.code, expected.code)
      assert.equal(reply.body.provider, expected.provider)
      assert.deepEqual(reply.body.notes, expected.notes)
      assert.equal(reply.body.imap.host, expected.host)
      assert.equal(reply.body.imap.port, 993)
      assert.equal(reply.body.imap.security, 'tls')
      assert.equal(reply.body.imap.username, email.trim())
      assert.ok(['tls', 'starttls'].includes(reply.body.smtp.security), 'smtp security')
      assert.equal(typeof reply.body.smtp.port, 'number')
    })
  }
})

describe('connecting a mailbox by password', needs('simulatedServers'), () => {
  test('a detected mailbox is added with standard folders and synchronises', async () => {
    const { api } = await freshUser(ctx.url, false)
    const channel = await openChannel(ctx.url, api.token!)
    const reply = await api.post('/mail/accounts', { email: 'me@company.test', password: ' spaced password ', displayName: 'Company' })
    assert.equal(reply.status, 201)
    const [account] = (await api.get('/mail/accounts')).body
    assert.deepEqual(
      { email: account.email, displayName: account.displayName, authType: account.authType, provider: account.provider },
      { email: 'me@company.test', displayName: 'Company', authType: 'password', provider: 'custom' },
    )
    const roles = ((await api.get('/mail/folders')).body as any[]).map((f) => f.role).sort()
    assert.deepEqual(roles, ['archive', 'drafts', 'inbox', 'junk', 'sent', 'trash'])
    await channel.next((f) => f.type === 'account.updated' && f.data.id === account.id)
    await channel.next((f) => f.type === 'folders.updated' && f.data.accountId === account.id)
    const synced = await waitForStatus(api, account.id, 'idle')
    assert.ok(Date.parse(synced.lastSyncedAt), 'lastSyncedAt is set')
    channel.close()
  })

  test('manual settings are used as given', async () => {
    const { api } = await freshUser(ctx.url, false)
    const imap = { host: 'imap.example.org', port: 143, security: 'starttls', username: 'me' }
    const smtp = { host: 'smtp.example.org', port: 587, security: 'starttls', username: 'me' }
    assert.equal((await api.post('/mail/accounts', { email: 'me@example.org', password: 'pw', imap, smtp })).status, 201)
    assert.equal((await api.get('/mail/accounts')).body.length, 1)
  })

  const refusals: [string, Record<string, unknown>, number, string][] = [
    ['a password the server refuses', { email: 'me@company.test', password: 'wrong' }, 422, 'connection_failed'],
    ['a server that cannot be reached', {
      email: 'me@example.org', password: 'pw',
      imap: { host: 'unreachable.example.org', port: 993, security: 'tls', username: 'me' },
      smtp: { host: 'smtp.example.org', port: 465, security: 'tls', username: 'me' },
    }, 422, 'connection_failed'],
    ['an address without settings', { email: 'me@nowhere-known.org', password: 'pw' }, 422, 'autoconfig_failed'],
    ['a provider without IMAP', { email: 'me@proton.me', password: 'pw' }, 422, 'unsupported_provider'],
    ['a port as text', {
      email: 'me@example.org', password: 'pw',
      imap: { host: 'imap.example.org', port: '993', security: 'tls', username: 'me' },
      smtp: { host: 'smtp.example.org', port: 465, security: 'tls', username: 'me' },
    }, 400, 'invalid_request'],
    ['a security choice outside the list', {
      email: 'me@example.org', password: 'pw',
      imap: { host: 'imap.example.org', port: 993, security: 'ssl', username: 'me' },
      smtp: { host: 'smtp.example.org', port: 465, security: 'tls', username: 'me' },
    }, 400, 'invalid_request'],
  ]
  for (const [what, body, status, code] of refusals) {
    test(`${what} gets ${code} and adds nothing`, async () => {
      const { api } = await freshUser(ctx.url, false)
      const reply = await api.post('/mail/accounts', body)
      assert.equal(reply.status, status)
      assert.equal(reply.body.error.code, code)
      assert.ok(reply.body.error.message.length > 0, 'a message to show')
      assert.deepEqual((await api.get('/mail/accounts')).body, [])
    })
  }

  test('the same mailbox twice gets account_exists', async () => {
    const { api } = await freshUser(ctx.url, false)
    await api.post('/mail/accounts', { email: 'twice@company.test', password: 'pw' })
    const again = await api.post('/mail/accounts', { email: 'TWICE@company.test', password: 'pw' })
    assert.equal(again.status, 409)
    assert.equal(again.body.error.code, 'account_exists')
  })
})

describe('managing a mailbox', () => {
  test('label, sender name and colour change and come back in the reply', async () => {
    const { api, accountId } = await freshUser(ctx.url)
    const reply = await api.patch(`/mail/accounts/${accountId}`, { displayName: 'Home', senderName: 'Alex M.', color: 'oklch(0.62 0.19 25)' })
    assert.deepEqual([reply.body.displayName, reply.body.senderName, reply.body.color], ['Home', 'Alex M.', 'oklch(0.62 0.19 25)'])
    const wrong = await api.patch(`/mail/accounts/${accountId}`, { displayName: 42 })
    assert.equal(wrong.status, 400)
    assert.equal((await api.get('/mail/accounts')).body[0].displayName, 'Home')
    assert.equal((await api.patch('/mail/accounts/a-unknown', { displayName: 'x' })).status, 404)
  })

  test('a mailbox in error recovers with a new password; "wrong" is refused', needs('syncStates', 'simulatedServers'), async () => {
    const { api, accountId } = await freshUser(ctx.url)
    await new Api(ctx.url).dev('POST', '/sync', { accountId, syncStatus: 'error' })
    const refused = await api.put(`/mail/accounts/${accountId}/credentials`, { password: 'wrong' })
    assert.equal(refused.body.error.code, 'connection_failed')
    assert.equal((await api.get('/mail/accounts')).body[0].syncStatus, 'error')
    assert.equal((await api.put(`/mail/accounts/${accountId}/credentials`, { password: 'the right one' })).status, 204)
    await waitForStatus(api, accountId, 'idle')
  })

  test('sync now synchronises; an error mailbox stays in error until fixed', needs('syncStates'), async () => {
    const { api, accountId } = await freshUser(ctx.url)
    assert.equal((await api.post(`/mail/accounts/${accountId}/sync`)).status, 204)
    await waitForStatus(api, accountId, 'idle')
    await new Api(ctx.url).dev('POST', '/sync', { accountId, syncStatus: 'error', syncError: 'Login refused' })
    await api.post(`/mail/accounts/${accountId}/sync`)
    const failed = await waitForStatus(api, accountId, 'error')
    assert.ok(failed.syncError.length > 0, 'the reason is given')
  })

  test('a mailbox paused for inactivity resumes with sync; one paused by an operator does not', needs('syncStates'), async () => {
    const { api, accountId } = await freshUser(ctx.url)
    await new Api(ctx.url).dev('POST', '/sync', { accountId, syncStatus: 'paused', pausedReason: 'inactive' })
    const paused = (await api.get('/mail/accounts')).body[0]
    assert.deepEqual([paused.syncStatus, paused.pausedReason], ['paused', 'inactive'])
    await api.post(`/mail/accounts/${accountId}/sync`)
    await waitForStatus(api, accountId, 'idle')
    await new Api(ctx.url).dev('POST', '/sync', { accountId, syncStatus: 'paused', pausedReason: 'admin' })
    const refused = await api.post(`/mail/accounts/${accountId}/sync`)
    assert.equal(refused.status, 409)
    assert.equal((await api.get('/mail/accounts')).body[0].pausedReason, 'admin')
  })

  test('removing a mailbox removes its folders and mail and tells the channel to resync', async () => {
    const { api, accountId } = await freshUser(ctx.url)
    const channel = await openChannel(ctx.url, api.token!)
    assert.equal((await api.delete(`/mail/accounts/${accountId}`)).status, 204)
    assert.deepEqual((await api.get('/mail/accounts')).body, [])
    assert.deepEqual((await api.get('/mail/folders')).body, [])
    assert.deepEqual((await api.get('/mail/messages?role=inbox')).body.items, [])
    await channel.next((f) => f.type === 'resync')
    assert.equal((await api.delete(`/mail/accounts/${accountId}`)).status, 404)
    channel.close()
  })
})

describe('OAuth providers', () => {
  test('the providers record answers both providers; any other is refused, and starting needs a signed-in user', async () => {
    const reply = await new Api(ctx.url).get('/oauth/providers')
    assert.equal(reply.status, 200)
    assert.deepEqual(Object.keys(reply.body).sort(), ['google', 'microsoft'])
    assert.ok(Object.values(reply.body).every((offered) => typeof offered === 'boolean'))
    assert.equal((await new Api(ctx.url).post('/oauth/google/start', { email: '' })).status, 401)
    const { api } = await freshUser(ctx.url, false)
    const refused = await api.post('/oauth/yahoo/start', { email: '' })
    assert.deepEqual([refused.status, refused.body.error.code], [400, 'unsupported_provider'])
  })
})

describe('connecting through OAuth', needs('oauthConsent'), () => {
  test('both providers are offered', async () => {
    const reply = await new Api(ctx.url).get('/oauth/providers')
    assert.equal(reply.body.google, true)
    assert.equal(reply.body.microsoft, true)
  })

  test('start gives a local consent page; allowing connects the mailbox and leads to /oauth/complete', async () => {
    const { api } = await freshUser(ctx.url, false)
    const channel = await openChannel(ctx.url, api.token!)
    const start = await api.post('/oauth/google/start', { email: 'someone@gmail.com' })
    const url = new URL(start.body.url)
    assert.equal(url.origin, ctx.url)
    const page = await fetch(url)
    assert.equal(page.status, 200)
    assert.match(await page.text(), /value="someone@gmail.com"/)
    const state = url.searchParams.get('state')!
    const done = await fetch(url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ state, email: 'someone@gmail.com', decision: 'allow' }),
      redirect: 'manual',
    })
    assert.equal(done.status, 303)
    assert.equal(done.headers.get('location'), `${ctx.url}/oauth/complete`)
    const [account] = (await api.get('/mail/accounts')).body
    assert.deepEqual([account.email, account.provider, account.authType], ['someone@gmail.com', 'gmail', 'oauth2'])
    await channel.next((f) => f.type === 'account.updated' && f.data.email === 'someone@gmail.com')
    const replay = await fetch(url, { method: 'POST', body: new URLSearchParams({ state, email: 'x@gmail.com', decision: 'allow' }), redirect: 'manual' })
    assert.equal(replay.status, 404, 'a consent request is used once')
    channel.close()
  })

  test('signing in again renews a mailbox in error instead of adding a second one', async () => {
    const { api } = await freshUser(ctx.url, false)
    const connect = async () => {
      const start = await api.post('/oauth/microsoft/start', { email: '' })
      const url = new URL(start.body.url)
      await fetch(url, { method: 'POST', body: new URLSearchParams({ state: url.searchParams.get('state')!, email: 'me@outlook.com', decision: 'allow' }), redirect: 'manual' })
    }
    await connect()
    const [account] = (await api.get('/mail/accounts')).body
    assert.equal(account.provider, 'outlook')
    await new Api(ctx.url).dev('POST', '/sync', { accountId: account.id, syncStatus: 'error' })
    await connect()
    assert.equal((await api.get('/mail/accounts')).body.length, 1)
    await waitForStatus(api, account.id, 'idle')
  })

  test('cancelling on the consent page connects nothing and uses the request up', async () => {
    const { api } = await freshUser(ctx.url, false)
    const url = new URL((await api.post('/oauth/google/start', { email: '' })).body.url)
    const state = url.searchParams.get('state')!
    const cancelled = await fetch(url, { method: 'POST', body: new URLSearchParams({ state, email: '', decision: 'deny' }), redirect: 'manual' })
    assert.equal(cancelled.status, 303)
    assert.deepEqual((await api.get('/mail/accounts')).body, [])
    assert.equal((await fetch(url)).status, 404)
  })

  test('an unknown provider or state is refused', async () => {
    const { api } = await freshUser(ctx.url, false)
    assert.equal((await api.post('/oauth/yahoo/start', { email: '' })).body.error.code, 'unsupported_provider')
    assert.equal((await fetch(`${ctx.url}/api/v1/oauth/google/authorize?state=forged`)).status, 404)
  })
})
