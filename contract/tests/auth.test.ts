import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { Api, createUser, DEMO, needs, outbox, signIn, useService } from './support.ts'
import type { SentMail } from './target.ts'

const ctx = useService()
const device = { name: 'Chrome on Linux', platform: 'web' }
let n = 0
const address = () => `new-user-${++n}-${Date.now()}@pelimo.test`

async function signUp(email = address(), password = 'a good long password') {
  const api = new Api(ctx.url)
  const reply = await api.post('/auth/signup', { email, password, displayName: 'New User', device })
  api.token = reply.body?.token ?? null
  return { api, reply, email }
}

async function mailTo(email: string, kind: SentMail['kind']): Promise<any[]> {
  return (await outbox(email)).filter((m) => m.kind === kind)
}

describe('sign-up and address confirmation', () => {
  test('sign-up answers with token, user, session and features, and mails a code and a link', async () => {
    const { reply, email } = await signUp()
    assert.equal(reply.status, 201)
    assert.equal(typeof reply.body.token, 'string')
    assert.deepEqual(
      { email: reply.body.user.email, displayName: reply.body.user.displayName, emailVerified: reply.body.user.emailVerified, isAdmin: reply.body.user.isAdmin },
      { email, displayName: 'New User', emailVerified: false, isAdmin: false },
    )
    assert.equal(reply.body.user.settings.threads, true)
    assert.deepEqual(reply.body.user.settings.mutedSenders, [])
    assert.deepEqual({ deviceName: reply.body.session.deviceName, platform: reply.body.session.platform }, { deviceName: 'Chrome on Linux', platform: 'web' })
    assert.ok(Date.parse(reply.body.session.lastSeenAt), 'Date.parse(reply.body.session.lastSeenAt)')
    assert.deepEqual(reply.body.features, { emailVerification: true })
    assert.equal(reply.body.verificationDelivery, 'sent')
    const [mail] = await mailTo(email, 'verification')
    assert.match(mail.code, /^\d{6}$/)
    assert.ok(mail.text.includes(mail.code), 'mail.text.includes(mail.code)')
    assert.match(mail.link, new RegExp(`^${ctx.url}/verify\\?token=[A-Za-z0-9_-]{20,512}$`))
  })

  test('the six-digit code confirms the address; a wrong code is refused and changes nothing', async () => {
    const { api, email } = await signUp()
    const [mail] = await mailTo(email, 'verification')
    const wrong = mail.code === '000000' ? '111111' : '000000'
    const refused = await api.post('/auth/verify-code', { code: wrong })
    assert.equal(refused.status, 400)
    assert.equal(refused.body.error.code, 'invalid_code')
    assert.equal((await api.get('/me')).body.user.emailVerified, false)
    assert.equal((await api.post('/auth/verify-code', { code: mail.code })).status, 204)
    assert.equal((await api.get('/me')).body.user.emailVerified, true)
  })

  test('five wrong codes use the code up', async () => {
    const { api, email } = await signUp()
    const [mail] = await mailTo(email, 'verification')
    const wrong = mail.code === '000000' ? '111111' : '000000'
    for (let i = 0; i < 5; i++) await api.post('/auth/verify-code', { code: wrong })
    const late = await api.post('/auth/verify-code', { code: mail.code })
    assert.equal(late.body.error.code, 'invalid_code')
  })

  test('the link confirms the address without a session, once', async () => {
    const { api, email } = await signUp()
    const [mail] = await mailTo(email, 'verification')
    const token = new URL(mail.link).searchParams.get('token')
    const anonymous = new Api(ctx.url)
    assert.equal((await anonymous.post('/auth/verify', { token })).status, 204)
    assert.equal((await api.get('/me')).body.user.emailVerified, true)
    const again = await anonymous.post('/auth/verify', { token })
    assert.equal(again.status, 400)
    assert.equal(again.body.error.code, 'invalid_token')
  })

  test('a second code within the cooldown is refused with verification_cooldown', async () => {
    const { api, email } = await signUp()
    const reply = await api.post('/auth/resend-verification')
    assert.equal(reply.status, 429)
    assert.equal(reply.body.error.code, 'verification_cooldown')
    assert.equal((await mailTo(email, 'verification')).length, 1)
  })

  test('an address whose mail cannot be delivered reports verificationDelivery "failed"', needs('simulatedServers'), async () => {
    const { reply } = await signUp(`someone-${Date.now()}@undeliverable.test`)
    assert.equal(reply.body.verificationDelivery, 'failed')
  })

  test('an unconfirmed user cannot use mail operations yet', async () => {
    const { api } = await signUp()
    const reply = await api.get('/mail/accounts')
    assert.equal(reply.status, 403)
    assert.equal(reply.body.error.code, 'email_not_verified')
  })

  const refusals: [string, Record<string, unknown>, number, string][] = [
    ['a malformed address', { email: 'not-an-address', password: 'a good long password' }, 400, 'invalid_email'],
    ['a short password', { email: 'short@pelimo.test', password: 'abc' }, 400, 'weak_password'],
    ['a password of one repeated letter', { email: 'same@pelimo.test', password: 'aaaaaaaaaaaa' }, 400, 'weak_password'],
    ['a taken address', { email: DEMO.email.toUpperCase(), password: 'a good long password' }, 409, 'email_taken'],
    ['a password of the wrong type', { email: 'type@pelimo.test', password: 12345678 }, 400, 'invalid_request'],
    ['an unknown platform', { email: 'platform@pelimo.test', password: 'a good long password', device: { name: 'x', platform: 'amiga' } }, 400, 'invalid_request'],
  ]
  for (const [what, body, status, code] of refusals) {
    test(`sign-up with ${what} is refused with ${code} and creates no user`, code === 'email_taken' ? needs('demoData') : {}, async () => {
      const reply = await new Api(ctx.url).post('/auth/signup', body)
      assert.equal(reply.status, status)
      assert.equal(reply.body.error.code, code)
      assert.equal(typeof reply.body.error.message, 'string')
      if (code !== 'email_taken' && code !== 'invalid_email') {
        // The address is still free: the refused sign-up left nothing behind.
        const retry = await new Api(ctx.url).post('/auth/signup', { email: body.email, password: 'a good long password', device })
        assert.equal(retry.status, 201)
      }
    })
  }
})

describe('sign-in, sessions and sign-out', () => {
  test('sign-in answers like sign-up, and me answers who is signed in', needs('demoData'), async () => {
    const api = await signIn(ctx.url)
    const me = await api.get('/me')
    assert.equal(me.status, 200)
    assert.equal(me.body.user.email, DEMO.email)
    assert.equal(me.body.user.emailVerified, true)
    assert.equal(typeof me.body.session.id, 'string')
    assert.deepEqual(me.body.features, { emailVerification: true })
  })

  test('a wrong password gets invalid_credentials, and many in a row get rate_limited', async () => {
    const email = `locked-${Date.now()}@pelimo.test`
    await createUser({ email, password: 'the right password' })
    for (let i = 0; i < 10; i++) {
      const reply = await new Api(ctx.url).post('/auth/login', { email, password: 'wrong password' })
      assert.equal(reply.status, 401)
      assert.equal(reply.body.error.code, 'invalid_credentials')
    }
    const limited = await new Api(ctx.url).post('/auth/login', { email, password: 'the right password' })
    assert.equal(limited.status, 429)
    assert.equal(limited.body.error.code, 'rate_limited')
  })

  test('sessions lists each device with the current one marked; revoking one ends its token', needs('demoData'), async () => {
    const first = await signIn(ctx.url)
    const second = await signIn(ctx.url)
    const list = await first.get('/me/sessions')
    assert.ok(Array.isArray(list.body), 'Array.isArray(list.body)')
    const mine = list.body.find((s: any) => s.current)
    assert.equal(mine.id, (await first.get('/me')).body.session.id)
    const other = (await second.get('/me')).body.session.id
    assert.ok(list.body.some((s: any) => s.id === other && s.current === false && s.deviceName === 'Test runner' && s.platform === 'linux'), 'list.body.some((s: any) => s.id === other && s.current === false && s.deviceName === \'Test runner\' && s.platform === \'linux\')')
    assert.equal((await first.delete(`/me/sessions/${other}`)).status, 204)
    assert.equal((await second.get('/me')).status, 401)
    assert.equal((await first.get('/me')).status, 200)
    assert.equal((await first.delete('/me/sessions/nonexistent')).status, 404)
  })

  test('logout ends the session', needs('demoData'), async () => {
    const api = await signIn(ctx.url)
    assert.equal((await api.post('/auth/logout')).status, 204)
    const after = await api.get('/me')
    assert.equal(after.status, 401)
    assert.equal(after.body.error.code, 'unauthorized')
  })

  const guarded: [string, string][] = [
    ['GET', '/me'], ['PATCH', '/me'], ['DELETE', '/me'], ['PATCH', '/me/settings'], ['PUT', '/me/muted-senders'],
    ['POST', '/me/password'], ['GET', '/me/sessions'], ['DELETE', '/me/sessions/x'], ['POST', '/auth/logout'],
    ['POST', '/auth/verify-code'], ['POST', '/auth/resend-verification'], ['GET', '/mail/folders'], ['GET', '/mail/messages'],
    ['GET', '/mail/accounts'], ['POST', '/mail/messages/actions'], ['POST', '/mail/send'], ['GET', '/mail/contacts'],
    ['GET', '/push/vapid'], ['GET', '/admin/overview'], ['POST', '/oauth/google/start'],
  ]
  test('every signed-in operation answers 401 with a JSON error without a valid token', async () => {
    for (const token of [null, 'not-a-real-token']) {
      const api = new Api(ctx.url, token)
      for (const [method, path] of guarded) {
        const reply = await api.request(method, `/api/v1${path}`, method === 'GET' ? undefined : {})
        assert.equal(reply.status, 401, `${method} ${path}`)
        assert.equal(reply.body.error.code, 'unauthorized', `${method} ${path}`)
      }
    }
  })
})

describe('password reset and change', () => {
  test('a reset link sets a new password and signs every device out', async () => {
    const email = `reset-${Date.now()}@pelimo.test`
    await createUser({ email, password: 'the old password' })
    const before = await signIn(ctx.url, { email, password: 'the old password' })
    assert.equal((await new Api(ctx.url).post('/auth/forgot', { email })).status, 204)
    const [mail] = await mailTo(email, 'reset')
    assert.match(mail.link, new RegExp(`^${ctx.url}/reset\\?token=`))
    const token = new URL(mail.link).searchParams.get('token')
    const weak = await new Api(ctx.url).post('/auth/reset', { token, password: 'short' })
    assert.equal(weak.body.error.code, 'weak_password')
    assert.equal((await new Api(ctx.url).post('/auth/reset', { token, password: 'the new password' })).status, 204)
    assert.equal((await before.get('/me')).status, 401)
    await signIn(ctx.url, { email, password: 'the new password' })
    const reused = await new Api(ctx.url).post('/auth/reset', { token, password: 'another new password' })
    assert.equal(reused.body.error.code, 'invalid_token')
  })

  test('forgot answers the same for an unknown address and sends nothing', async () => {
    const email = `nobody-${Date.now()}@pelimo.test`
    assert.equal((await new Api(ctx.url).post('/auth/forgot', { email })).status, 204)
    assert.equal((await mailTo(email, 'reset')).length, 0)
    assert.equal((await new Api(ctx.url).post('/auth/forgot', { email: 'nonsense' })).body.error.code, 'invalid_email')
  })

  test('changing the password needs the current one and keeps this session only', async () => {
    const email = `change-${Date.now()}@pelimo.test`
    await createUser({ email, password: 'the first password' })
    const here = await signIn(ctx.url, { email, password: 'the first password' })
    const elsewhere = await signIn(ctx.url, { email, password: 'the first password' })
    const wrong = await here.post('/me/password', { currentPassword: 'not it at all', newPassword: 'the second password' })
    assert.equal(wrong.status, 403, 'a wrong current password must not look like an expired token')
    assert.equal(wrong.body.error.code, 'invalid_credentials')
    assert.equal((await here.post('/me/password', { currentPassword: 'the first password', newPassword: 'the second password' })).status, 204)
    assert.equal((await here.get('/me')).status, 200)
    assert.equal((await elsewhere.get('/me')).status, 401)
    await signIn(ctx.url, { email, password: 'the second password' })
  })

  test('deleting the account needs the password, then the user is gone', async () => {
    const email = `leaving-${Date.now()}@pelimo.test`
    await createUser({ email, password: 'a leaving password', mailbox: `leaving-box-${Date.now()}@pelimo.test` })
    const api = await signIn(ctx.url, { email, password: 'a leaving password' })
    const refused = await api.delete('/me', { password: 'not the password' })
    assert.equal(refused.status, 403)
    assert.equal((await api.get('/me')).status, 200)
    assert.equal((await api.delete('/me', { password: 'a leaving password' })).status, 204)
    assert.equal((await api.get('/me')).status, 401)
    const again = await new Api(ctx.url).post('/auth/login', { email, password: 'a leaving password' })
    assert.equal(again.body.error.code, 'invalid_credentials')
  })
})

describe('profile, settings and muted senders', () => {
  test('updateProfile answers the User record', async () => {
    const email = `profile-${Date.now()}@pelimo.test`
    await createUser({ email, password: 'profile password' })
    const api = await signIn(ctx.url, { email, password: 'profile password' })
    const reply = await api.patch('/me', { displayName: '  Ada Lovelace ' })
    assert.equal(reply.body.displayName, 'Ada Lovelace')
    assert.equal(reply.body.email, email)
    assert.equal(typeof reply.body.settings, 'object')
  })

  test('a partial settings change answers the whole record and persists', needs('demoData'), async () => {
    const api = await signIn(ctx.url)
    const reply = await api.patch('/me/settings', { theme: 'dark', previewLines: 0 })
    assert.equal(reply.status, 200)
    assert.equal(reply.body.theme, 'dark')
    assert.equal(reply.body.previewLines, 0)
    assert.equal(reply.body.language, 'auto')
    assert.equal(reply.body.threads, true)
    assert.equal((await api.get('/me')).body.user.settings.theme, 'dark')
    await api.patch('/me/settings', { theme: 'system', previewLines: 2 })
  })

  const badSettings: [string, unknown][] = [
    ['a theme outside the choices', { theme: 'neon', language: 'ru' }],
    ['previewLines above 3', { previewLines: 4, language: 'ru' }],
    ['a boolean given as text', { notifications: 'false', language: 'ru' }],
    ['a list instead of an object', ['theme']],
    ['malformed JSON', '{"theme": '],
  ]
  for (const [what, body] of badSettings) {
    test(`settings with ${what} are refused and nothing changes`, needs('demoData'), async () => {
      const api = await signIn(ctx.url)
      const before = (await api.get('/me')).body.user.settings
      const reply = await api.patch('/me/settings', body)
      assert.equal(reply.status, 400)
      assert.equal(reply.body.error.code, 'invalid_request')
      assert.ok(reply.body.error.message.length > 0, 'reply.body.error.message.length > 0')
      assert.deepEqual((await api.get('/me')).body.user.settings, before)
    })
  }

  test('muting normalises the address and unmuting removes it', needs('demoData'), async () => {
    const api = await signIn(ctx.url)
    const muted = await api.put('/me/muted-senders', { email: '  News@Example.COM ', muted: true })
    assert.deepEqual(muted.body.mutedSenders, ['news@example.com'])
    const twice = await api.put('/me/muted-senders', { email: 'news@example.com', muted: true })
    assert.deepEqual(twice.body.mutedSenders, ['news@example.com'])
    assert.deepEqual((await api.get('/me')).body.user.settings.mutedSenders, ['news@example.com'])
    const unmuted = await api.put('/me/muted-senders', { email: 'news@example.com', muted: false })
    assert.deepEqual(unmuted.body.mutedSenders, [])
    assert.equal((await api.put('/me/muted-senders', { email: 'x@example.com', muted: 'yes' })).status, 400)
  })
})
