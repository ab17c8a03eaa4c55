import assert from 'node:assert/strict'
import { mkdtempSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { describe, test } from 'node:test'
import { startService } from '../main.ts'
import { Api, freshUser, openChannel, signIn, useService } from './support.ts'

const uiDir = mkdtempSync(join(tmpdir(), 'pelimo-ui-'))
writeFileSync(join(uiDir, 'index.html'), '<!doctype html><title>Pelimo</title>')
const ctx = useService({ uiDir })

describe('cross-origin requests', () => {
  const allowed = ['http://127.0.0.1:5173', 'http://localhost:8787', 'app://pelimo']
  for (const origin of allowed) {
    test(`a preflight from ${origin} allows Authorization, Content-Type, PATCH, PUT and DELETE`, async () => {
      const reply = await fetch(`${ctx.url}/api/v1/me/settings`, {
        method: 'OPTIONS',
        headers: { Origin: origin, 'Access-Control-Request-Method': 'PATCH', 'Access-Control-Request-Headers': 'authorization,content-type' },
      })
      assert.equal(reply.status, 204)
      assert.equal(reply.headers.get('access-control-allow-origin'), origin)
      for (const method of ['PATCH', 'PUT', 'DELETE']) assert.match(reply.headers.get('access-control-allow-methods') ?? '', new RegExp(method))
      assert.match(reply.headers.get('access-control-allow-headers') ?? '', /Authorization/i)
      assert.match(reply.headers.get('access-control-allow-headers') ?? '', /Content-Type/i)
      const plain = await fetch(`${ctx.url}/api/v1/me`, { headers: { Origin: origin } })
      assert.equal(plain.headers.get('access-control-allow-origin'), origin, 'error replies carry the header too')
    })
  }

  for (const origin of ['https://evil.example', 'http://127.0.0.1.evil.example', 'null']) {
    test(`${origin} gets no CORS permission`, async () => {
      const reply = await fetch(`${ctx.url}/api/v1/me`, { method: 'OPTIONS', headers: { Origin: origin, 'Access-Control-Request-Method': 'GET' } })
      assert.equal(reply.headers.get('access-control-allow-origin'), null)
    })
  }
})

describe('requests the service does not understand', () => {
  test('unknown operations, wrong methods, non-JSON bodies and oversized bodies get JSON errors', async () => {
    const api = await signIn(ctx.url)
    const unknown = await api.get('/nothing/here')
    assert.deepEqual([unknown.status, unknown.body.error.code], [404, 'not_found'])
    const method = await api.request('PUT', '/api/v1/mail/folders')
    assert.deepEqual([method.status, method.body.error.code], [405, 'method_not_allowed'])
    const text = await api.request('PATCH', '/api/v1/me/settings', 'theme=dark', { 'Content-Type': 'text/plain' })
    assert.deepEqual([text.status, text.body.error.code], [415, 'unsupported_media_type'])
    const huge = await api.request('PATCH', '/api/v1/me', JSON.stringify({ displayName: 'x'.repeat(2 * 1024 * 1024) }))
    assert.deepEqual([huge.status, huge.body.error.code], [413, 'payload_too_large'])
    assert.equal((await api.get('/me')).body.user.displayName, 'Alex Morgan')
  })

  test('non-API paths serve the start page so client routes load', async () => {
    for (const path of ['/', '/mail/inbox', '/settings/general', '/verify?token=abc']) {
      const reply = await fetch(ctx.url + path)
      assert.equal(reply.status, 200, path)
      assert.match(await reply.text(), /<title>Pelimo<\/title>/)
    }
  })
})

describe('test controls', () => {
  test('are absent unless the service was started with them', async () => {
    const plain = await startService({ host: '127.0.0.1', port: 0, devControls: false, uiDir, publicOrigin: '' })
    try {
      for (const [method, path] of [['GET', '/__dev/outbox'], ['POST', '/__dev/reset'], ['POST', '/__dev/deliver']]) {
        const reply = await fetch(plain.url + path, { method })
        assert.equal(reply.status, 404, path)
      }
    } finally {
      await plain.close()
    }
  })

  test('a fault fails the next N requests with a status and code, then requests work again', async () => {
    const api = await signIn(ctx.url)
    await api.dev('POST', '/faults', { path: '/mail/folders', count: 2, status: 503, code: 'maintenance', message: 'Back soon' })
    for (let i = 0; i < 2; i++) {
      const reply = await api.get('/mail/folders')
      assert.deepEqual([reply.status, reply.body.error.code, reply.body.error.message], [503, 'maintenance', 'Back soon'])
    }
    assert.equal((await api.get('/mail/folders')).status, 200)
  })

  test('a faulted action changes nothing', async () => {
    const { api, accountId } = await freshUser(ctx.url)
    const { body } = await new Api(ctx.url).dev('POST', '/deliver', { accountId, notify: false })
    await api.dev('POST', '/faults', { path: '/mail/messages/actions', method: 'POST', status: 500 })
    assert.equal((await api.post('/mail/messages/actions', { ids: [body.message.id], action: 'read' })).status, 500)
    assert.equal((await api.get(`/mail/messages/${body.message.id}`)).body.seen, false)
  })

  test('an HTML error page, a request that never answers, and a body that stalls', async () => {
    const api = await signIn(ctx.url)
    await api.dev('POST', '/faults', { path: '/me', status: 502, html: true })
    const html = await fetch(`${ctx.url}/api/v1/me`, { headers: { Authorization: `Bearer ${api.token}` } })
    assert.equal(html.status, 502)
    assert.match(html.headers.get('content-type') ?? '', /text\/html/)

    await api.dev('POST', '/faults', { path: '/mail/folders', mode: 'timeout' })
    const timedOut = await fetch(`${ctx.url}/api/v1/mail/folders`, { headers: { Authorization: `Bearer ${api.token}` }, signal: AbortSignal.timeout(300) }).then(
      () => 'answered',
      (error: Error) => error.name,
    )
    assert.equal(timedOut, 'TimeoutError')

    await api.dev('POST', '/faults', { path: '/mail/accounts', mode: 'stall' })
    const stalled = await fetch(`${ctx.url}/api/v1/mail/accounts`, { headers: { Authorization: `Bearer ${api.token}` }, signal: AbortSignal.timeout(500) })
    assert.equal(stalled.status, 200, 'the headers arrive')
    const body = await stalled.text().then(
      () => 'complete',
      (error: Error) => error.name,
    )
    assert.equal(body, 'TimeoutError')
    assert.equal((await api.get('/mail/accounts')).status, 200)
  })

  test('a delayed reply arrives after the delay', async () => {
    const api = await signIn(ctx.url)
    await api.dev('POST', '/faults', { path: '/me', mode: 'delay', delayMs: 300 })
    const started = Date.now()
    assert.equal((await api.get('/me')).status, 200)
    assert.ok(Date.now() - started >= 250, 'waited')
  })

  test('reset goes back to the seed with the same ids, and undoes changes', async () => {
    const api = await signIn(ctx.url)
    const before = (await api.get('/mail/messages?role=inbox&limit=20')).body.items.map((r: any) => r.id)
    await api.post('/mail/messages/actions', { ids: before.slice(0, 3), action: 'delete' })
    await api.patch('/me/settings', { theme: 'dark' })
    assert.equal((await api.dev('POST', '/reset')).status, 204)
    assert.equal((await api.get('/me')).status, 401, 'sessions are gone')
    const again = await signIn(ctx.url)
    assert.deepEqual((await again.get('/mail/messages?role=inbox&limit=20')).body.items.map((r: any) => r.id), before)
    assert.equal((await again.get('/me')).body.user.settings.theme, 'system')
  })

  test('the same seed number gives the same data in another service', async () => {
    const other = await startService({ host: '127.0.0.1', port: 0, devControls: false, seed: 1, uiDir, publicOrigin: '' })
    try {
      const a = await signIn(ctx.url)
      const b = await signIn(other.url)
      const page = (api: Api) => api.get('/mail/messages?role=inbox&limit=30&threads=1').then((r) => r.body.items.map((m: any) => [m.id, m.subject, m.thread.count]))
      assert.deepEqual(await page(a), await page(b))
    } finally {
      await other.close()
    }
  })
})

describe('service settings', () => {
  test('without required confirmation, features say so and mail works for a new user at once', async () => {
    const open = await startService({ host: '127.0.0.1', port: 0, devControls: true, emailVerification: false, uiDir, publicOrigin: '' })
    try {
      const api = new Api(open.url)
      const reply = await api.post('/auth/signup', { email: 'open@pelimo.test', password: 'a good long password', device: { name: 'x', platform: 'web' } })
      assert.deepEqual(reply.body.features, { emailVerification: false })
      assert.equal('verificationDelivery' in reply.body, false)
      api.token = reply.body.token
      assert.equal((await api.get('/mail/accounts')).status, 200)
      assert.equal((await api.dev('GET', '/outbox?to=open@pelimo.test')).body.items.length, 0)
    } finally {
      await open.close()
    }
  })

  test('with demo mail on, new mail reaches the demo user now and then, with notify', async () => {
    const demo = await startService({ host: '127.0.0.1', port: 0, devControls: false, demoMailSeconds: 0.2, uiDir, publicOrigin: '' })
    try {
      const api = await signIn(demo.url)
      const channel = await openChannel(demo.url, api.token!)
      const frame = await channel.next((f) => f.type === 'message.new')
      assert.equal(frame.data.notify, true)
      assert.equal(frame.data.message.seen, false)
      assert.equal((await api.get(`/mail/messages/${frame.data.message.id}`)).status, 200)
      channel.close()
    } finally {
      await demo.close()
    }
  })

  test('the size setting fills the work mailbox with 100,000 messages that page like any other', async () => {
    const large = await startService({ host: '127.0.0.1', port: 0, devControls: false, size: 100_000, uiDir, publicOrigin: '' })
    try {
      const admin = await signIn(large.url, { email: 'admin@pelimo.test', password: 'pelimo-demo' })
      const [demo] = (await admin.get('/admin/users?q=demo%40pelimo.test&limit=50')).body.items
      const detail = (await admin.get(`/admin/users/${demo.id}`)).body
      const work = detail.accounts.find((a: any) => a.email === 'alex.morgan@northwind.test')
      assert.equal(work.usage.messages, 100_000)
      const api = await signIn(large.url)
      const first = (await api.get('/mail/messages?role=inbox&limit=50&threads=1')).body
      const second = (await api.get(`/mail/messages?role=inbox&limit=50&threads=1&cursor=${encodeURIComponent(first.nextCursor)}`)).body
      const ids = [...first.items, ...second.items].map((r: any) => r.id)
      assert.equal(new Set(ids).size, 100)
    } finally {
      await large.close()
    }
  })
})

describe('push and updates', () => {
  test('the VAPID key is an uncompressed P-256 point in base64url', async () => {
    const api = await signIn(ctx.url)
    const { body } = await api.get('/push/vapid')
    const key = Buffer.from(body.publicKey, 'base64url')
    assert.equal(key.length, 65)
    assert.equal(key[0], 4)
    assert.doesNotMatch(body.publicKey, /[+/=]/)
  })

  test('a web push subscription receives the payload of new mail; unsubscribing stops it', async () => {
    const { api, accountId } = await freshUser(ctx.url)
    const endpoint = `https://push.example.net/send/${Date.now()}`
    const subscription = { endpoint, expirationTime: null, keys: { p256dh: 'BNc...', auth: 'tBH...' } }
    assert.equal((await api.post('/push/subscribe', { kind: 'webpush', subscription })).status, 204)
    const { body } = await new Api(ctx.url).dev('POST', '/deliver', { accountId, subject: 'Pushed', from: { name: 'Pat', email: 'pat@example.org' } })
    const pushes = (await api.dev('GET', '/push')).body.items.filter((p: any) => p.key === endpoint)
    assert.equal(pushes.length, 1)
    const me = (await api.get('/me')).body.user
    assert.deepEqual(pushes[0].payload, { title: 'Pat', body: 'Pushed', id: body.message.id, folderId: body.message.folderId, userId: me.id })
    assert.equal((await api.delete('/push/subscribe', { endpoint })).status, 204)
    await new Api(ctx.url).dev('POST', '/deliver', { accountId, subject: 'Not pushed' })
    assert.equal((await api.dev('GET', '/push')).body.items.filter((p: any) => p.key === endpoint).length, 1)
  })

  test('device tokens register and unregister; malformed subscriptions are refused', async () => {
    const { api } = await freshUser(ctx.url)
    assert.equal((await api.post('/push/subscribe', { kind: 'fcm', token: 'device-token-1' })).status, 204)
    assert.equal((await api.delete('/push/subscribe', { kind: 'fcm', token: 'device-token-1' })).status, 204)
    const bad = [
      { kind: 'webpush', subscription: { endpoint: 'http://insecure.example/x', keys: { p256dh: 'a', auth: 'b' } } },
      { kind: 'webpush', subscription: { endpoint: 'https://push.example/x' } },
      { kind: 'carrier-pigeon', token: 'x' },
      { kind: 'apns' },
    ]
    for (const body of bad) assert.equal((await api.post('/push/subscribe', body)).status, 400, JSON.stringify(body))
  })

  test('the update endpoint answers 204 until a newer version is offered', async () => {
    const api = new Api(ctx.url)
    assert.equal((await api.get('/updates/linux/x86_64/1.0.0')).status, 204)
    await api.dev('PUT', '/update', { version: '1.1.0', notes: 'Faster search', url: 'https://downloads.pelimo.test/1.1.0.tar.gz', signature: 'sig' })
    const offer = await api.get('/updates/linux/x86_64/1.0.0')
    assert.equal(offer.status, 200)
    assert.deepEqual([offer.body.version, offer.body.notes, offer.body.url, offer.body.signature], ['1.1.0', 'Faster search', 'https://downloads.pelimo.test/1.1.0.tar.gz', 'sig'])
    assert.ok(Date.parse(offer.body.pub_date), 'pub_date')
    assert.equal((await api.get('/updates/linux/x86_64/1.1.0')).status, 204)
    assert.equal((await api.get('/updates/linux/x86_64/1.2.0')).status, 204)
    await api.dev('DELETE', '/update')
    assert.equal((await api.get('/updates/linux/x86_64/1.0.0')).status, 204)
  })
})
