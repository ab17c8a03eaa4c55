import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import Sqlite from 'better-sqlite3'
import { join } from 'node:path'
import { Api, DEVICE, PASSWORD, confirmation, newAddress, signUp, useService, openChannel } from './support/service.ts'
import { DATABASE_FILE } from '../storage/database.ts'

const ctx = useService()

const verificationMail = (email: string) => ctx.smtp.mailTo(email, (m) => m.text.includes('confirmation code'))

async function signIn(email: string, password = PASSWORD, device = DEVICE): Promise<Api> {
  const api = new Api(ctx.url)
  const reply = await api.post('/auth/login', { email, password, device })
  assert.equal(reply.status, 200, JSON.stringify(reply.body))
  api.token = reply.body.token
  return api
}

describe('sign-up and address confirmation', () => {
  test('sign-up answers with token, user, session and features, and mails a code and a link through the relay', async () => {
    const { reply, email } = await signUp(ctx.url)
    assert.equal(reply.status, 201)
    assert.match(reply.body.token, /^[A-Za-z0-9_-]{40,}$/)
    const { id, settings, ...user } = reply.body.user
    assert.match(id, /^[A-Za-z0-9_-]{1,128}$/)
    assert.deepEqual(user, { email, displayName: 'New User', emailVerified: false, isAdmin: false })
    assert.deepEqual(settings, { theme: 'system', language: 'auto', notifications: true, mutedSenders: [], threads: true, previewLines: 2, signature: '', loadRemoteImages: false })
    assert.deepEqual({ deviceName: reply.body.session.deviceName, platform: reply.body.session.platform }, { deviceName: DEVICE.name, platform: DEVICE.platform })
    assert.ok(Date.parse(reply.body.session.lastSeenAt))
    assert.deepEqual(reply.body.features, { emailVerification: true })
    assert.equal(reply.body.verificationDelivery, 'sent')
    const mail = await verificationMail(email)
    const { token } = confirmation(mail.text)
    assert.ok(mail.text.includes(`${ctx.url}/verify?token=${token}`), mail.text)
  })

  test('the six-digit code confirms the address; a wrong code is refused and changes nothing', async () => {
    const { api, email } = await signUp(ctx.url)
    const { code } = confirmation((await verificationMail(email)).text)
    const wrong = code === '000000' ? '111111' : '000000'
    const refused = await api.post('/auth/verify-code', { code: wrong })
    assert.deepEqual([refused.status, refused.body.error.code], [400, 'invalid_code'])
    assert.equal((await api.get('/me')).body.user.emailVerified, false)
    assert.equal((await api.post('/auth/verify-code', { code })).status, 204)
    assert.equal((await api.get('/me')).body.user.emailVerified, true)
  })

  test('five wrong codes use the code up', async () => {
    const { api, email } = await signUp(ctx.url)
    const { code } = confirmation((await verificationMail(email)).text)
    const wrong = code === '000000' ? '111111' : '000000'
    for (let i = 0; i < 5; i++) await api.post('/auth/verify-code', { code: wrong })
    const late = await api.post('/auth/verify-code', { code })
    assert.deepEqual([late.status, late.body.error.code], [400, 'invalid_code'])
  })

  test('the link confirms the address once; a second use and a made-up link are refused', async () => {
    const { api, email } = await signUp(ctx.url)
    const { token } = confirmation((await verificationMail(email)).text)
    const anonymous = new Api(ctx.url)
    assert.equal((await anonymous.post('/auth/verify', { token })).status, 204)
    assert.equal((await api.get('/me')).body.user.emailVerified, true)
    for (const again of [token, 'x'.repeat(43)]) {
      const refused = await anonymous.post('/auth/verify', { token: again })
      assert.deepEqual([refused.status, refused.body.error.code], [400, 'invalid_token'])
    }
  })

  test('another code is refused during the cooldown, with the seconds to wait', async () => {
    const { api } = await signUp(ctx.url)
    const refused = await api.post('/auth/resend-verification')
    assert.equal(refused.status, 429)
    assert.equal(refused.body.error.code, 'verification_cooldown')
    assert.ok(refused.body.error.retryAfter > 0 && refused.body.error.retryAfter <= 60, String(refused.body.error.retryAfter))
  })

  test('a relay that refuses: sign-up says "failed" and a resend answers email_unavailable', async () => {
    ctx.smtp.refuse = 'mailbox unavailable'
    try {
      const { api, reply } = await signUp(ctx.url)
      assert.equal(reply.status, 201)
      assert.equal(reply.body.verificationDelivery, 'failed')
      const resend = await api.post('/auth/resend-verification')
      assert.deepEqual([resend.status, resend.body.error.code], [502, 'email_unavailable'])
    } finally {
      ctx.smtp.refuse = null
    }
  })

  test('mail needs a confirmed address', async () => {
    const { api } = await signUp(ctx.url)
    const refused = await api.get('/mail/accounts')
    assert.deepEqual([refused.status, refused.body.error.code], [403, 'email_not_verified'])
  })

  test('sign-up refusals', async () => {
    const { email } = await signUp(ctx.url)
    const cases: [Record<string, unknown>, number, string][] = [
      [{ email: 'not an address', password: PASSWORD }, 400, 'invalid_email'],
      [{ email: ` ${email.toUpperCase()} `, password: PASSWORD }, 409, 'email_taken'],
      [{ email: newAddress(), password: 'short' }, 400, 'weak_password'],
      [{ email: newAddress(), password: 'aaaaaaaaaaaa' }, 400, 'weak_password'],
      [{ email: newAddress() }, 400, 'invalid_request'],
      [{ email: newAddress(), password: PASSWORD, device: { platform: 'amiga' } }, 400, 'invalid_request'],
    ]
    for (const [body, status, code] of cases) {
      const reply = await new Api(ctx.url).post('/auth/signup', body)
      assert.deepEqual([reply.status, reply.body.error.code], [status, code], JSON.stringify(body))
    }
  })
})

describe('sign-in and sessions', () => {
  test('a wrong password is refused; after ten failures even the right one waits', async () => {
    const { email } = await signUp(ctx.url)
    const wrong = await new Api(ctx.url).post('/auth/login', { email, password: 'not the password', device: DEVICE })
    assert.deepEqual([wrong.status, wrong.body.error.code], [401, 'invalid_credentials'])
    const unknown = await new Api(ctx.url).post('/auth/login', { email: newAddress(), password: PASSWORD, device: DEVICE })
    assert.deepEqual([unknown.status, unknown.body.error.code], [401, 'invalid_credentials'])
    for (let i = 0; i < 9; i++) await new Api(ctx.url).post('/auth/login', { email, password: 'not the password' })
    const held = await new Api(ctx.url).post('/auth/login', { email, password: PASSWORD })
    assert.deepEqual([held.status, held.body.error.code], [429, 'rate_limited'])
  })

  test('each sign-in is a device in the list; revoking one ends its token, the others stay', async () => {
    const { api, email } = await signUp(ctx.url)
    const phone = await signIn(email, PASSWORD, { name: 'Phone', platform: 'android' })
    const list = (await api.get('/me/sessions')).body
    assert.equal(list.length, 2)
    const mine = list.find((s: any) => s.current)
    const other = list.find((s: any) => !s.current)
    assert.deepEqual([mine.deviceName, other.deviceName, other.platform], [DEVICE.name, 'Phone', 'android'])
    assert.equal((await api.delete(`/me/sessions/${other.id}`)).status, 204)
    assert.deepEqual([(await phone.get('/me')).status, (await api.get('/me')).status], [401, 200])
    const missing = await api.delete(`/me/sessions/${other.id}`)
    assert.deepEqual([missing.status, missing.body.error.code], [404, 'not_found'])
    // Nobody can end another user's session.
    const { api: stranger } = await signUp(ctx.url)
    assert.equal((await stranger.delete(`/me/sessions/${mine.id}`)).status, 404)
    assert.equal((await api.get('/me')).status, 200)
  })

  test('signing out ends the token', async () => {
    const { api } = await signUp(ctx.url)
    assert.equal((await api.post('/auth/logout')).status, 204)
    const after = await api.get('/me')
    assert.deepEqual([after.status, after.body.error.code], [401, 'unauthorized'])
  })

  test('tokens are kept only as hashes', async () => {
    const { api } = await signUp(ctx.url)
    const db = new Sqlite(join(ctx.dataDir, DATABASE_FILE), { readonly: true })
    try {
      const hashes = db.prepare('SELECT token_hash FROM sessions').pluck().all() as string[]
      assert.ok(hashes.length > 0)
      assert.ok(!hashes.includes(api.token!))
      const dump = JSON.stringify(db.prepare('SELECT * FROM sessions').all()) + JSON.stringify(db.prepare('SELECT * FROM link_tokens').all())
      assert.ok(!dump.includes(api.token!))
    } finally {
      db.close()
    }
  })
})

describe('passwords', () => {
  test('a change needs the current password, keeps this device and ends the others', async () => {
    const { api, email } = await signUp(ctx.url)
    const other = await signIn(email)
    const wrong = await api.post('/me/password', { currentPassword: 'not it at all', newPassword: 'another good password' })
    assert.deepEqual([wrong.status, wrong.body.error.code], [403, 'invalid_credentials'])
    const same = await api.post('/me/password', { currentPassword: PASSWORD, newPassword: PASSWORD })
    assert.equal(same.status, 400)
    const weak = await api.post('/me/password', { currentPassword: PASSWORD, newPassword: 'short' })
    assert.deepEqual([weak.status, weak.body.error.code], [400, 'weak_password'])
    assert.equal((await api.post('/me/password', { currentPassword: PASSWORD, newPassword: 'another good password' })).status, 204)
    assert.deepEqual([(await api.get('/me')).status, (await other.get('/me')).status], [200, 401])
    const old = await new Api(ctx.url).post('/auth/login', { email, password: PASSWORD })
    assert.equal(old.status, 401)
    await signIn(email, 'another good password')
  })

  test('a reset link sets a new password once, confirms the address and ends every session', async () => {
    const { api, email } = await signUp(ctx.url)
    assert.equal((await new Api(ctx.url).post('/auth/forgot', { email: email.toUpperCase() })).status, 204)
    const mail = await ctx.smtp.mailTo(email, (m) => m.text.includes('/reset?token='))
    const token = /\/reset\?token=([A-Za-z0-9_-]+)/.exec(mail.text)![1]!
    const weak = await new Api(ctx.url).post('/auth/reset', { token, password: 'short' })
    assert.deepEqual([weak.status, weak.body.error.code], [400, 'weak_password'])
    assert.equal((await new Api(ctx.url).post('/auth/reset', { token, password: 'a brand new password' })).status, 204)
    assert.equal((await api.get('/me')).status, 401)
    const again = await new Api(ctx.url).post('/auth/reset', { token, password: 'yet another password' })
    assert.deepEqual([again.status, again.body.error.code], [400, 'invalid_token'])
    const fresh = await signIn(email, 'a brand new password')
    assert.equal((await fresh.get('/me')).body.user.emailVerified, true)
  })

  test('asking for a reset for an unknown address answers the same and sends nothing', async () => {
    const email = newAddress()
    const before = ctx.smtp.mails.length
    assert.equal((await new Api(ctx.url).post('/auth/forgot', { email })).status, 204)
    assert.equal(ctx.smtp.mails.filter((m) => m.to.includes(email)).length, 0)
    assert.ok(ctx.smtp.mails.length >= before)
    const bad = await new Api(ctx.url).post('/auth/forgot', { email: 'nope' })
    assert.deepEqual([bad.status, bad.body.error.code], [400, 'invalid_email'])
  })
})

describe('profile, settings and muted senders', () => {
  test('settings merge, reach the other devices as "settings.updated", and survive in the user record', async () => {
    const { api, email } = await signUp(ctx.url)
    const other = await signIn(email)
    const live = await openChannel(ctx.url, other.token!)
    await live.next('ready')
    const reply = await api.patch('/me/settings', { theme: 'dark', previewLines: 3, mutedSenders: [' News@Example.test ', 'news@example.test', ''] })
    assert.equal(reply.status, 200)
    assert.deepEqual({ theme: reply.body.theme, previewLines: reply.body.previewLines, mutedSenders: reply.body.mutedSenders, threads: reply.body.threads },
      { theme: 'dark', previewLines: 3, mutedSenders: ['news@example.test'], threads: true })
    const frame = await live.next('settings.updated')
    assert.deepEqual(frame.data, reply.body)
    const invalid = await api.patch('/me/settings', { theme: 'dark', previewLines: 9 })
    assert.equal(invalid.status, 400)
    const muted = await api.put('/me/muted-senders', { email: 'Boss@Example.test', muted: true })
    assert.deepEqual(muted.body.mutedSenders, ['news@example.test', 'boss@example.test'])
    const unmuted = await api.put('/me/muted-senders', { email: 'news@example.test', muted: false })
    assert.deepEqual(unmuted.body.mutedSenders, ['boss@example.test'])
    const profile = await api.patch('/me', { displayName: '  Ada  ' })
    assert.equal(profile.body.displayName, 'Ada')
    const me = (await other.get('/me')).body.user
    assert.deepEqual([me.displayName, me.settings.theme, me.settings.previewLines, me.settings.mutedSenders], ['Ada', 'dark', 3, ['boss@example.test']])
    live.socket.close()
  })
})

describe('realtime channel', () => {
  test('a bad token is closed with 4401; an ended session loses its open channel with 4401', async () => {
    const bad = await openChannel(ctx.url, 'not-a-token')
    assert.equal(await bad.closed, 4401)
    const { api, email } = await signUp(ctx.url)
    const other = await signIn(email)
    const live = await openChannel(ctx.url, other.token!)
    await live.next('ready')
    const id = (await api.get('/me/sessions')).body.find((s: any) => !s.current).id
    await api.delete(`/me/sessions/${id}`)
    assert.equal(await live.closed, 4401)
  })
})

describe('deleting a user', () => {
  test('needs the password; then the user, the sessions and the channel are gone', async () => {
    const { api, email } = await signUp(ctx.url)
    const live = await openChannel(ctx.url, api.token!)
    await live.next('ready')
    const wrong = await api.delete('/me', { password: 'not the password' })
    assert.deepEqual([wrong.status, wrong.body.error.code], [403, 'invalid_credentials'])
    assert.equal((await api.delete('/me', { password: PASSWORD })).status, 204)
    assert.equal(await live.closed, 4401)
    assert.equal((await api.get('/me')).status, 401)
    assert.equal((await new Api(ctx.url).post('/auth/login', { email, password: PASSWORD })).status, 401)
    const db = new Sqlite(join(ctx.dataDir, DATABASE_FILE), { readonly: true })
    try {
      assert.equal(db.prepare('SELECT count(*) FROM users WHERE email = ?').pluck().get(email), 0)
    } finally {
      db.close()
    }
    // The address is free again.
    assert.equal((await signUp(ctx.url, email)).reply.status, 201)
  })
})
