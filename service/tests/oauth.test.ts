// Connecting a mailbox through OAuth against a small provider on loopback, with Dovecot checking every
// IMAP login's token at that provider and an SMTP server taking XOAUTH2: allowing, cancelling, the
// completion that only the starting session claims, tokens renewed out of sight, a revoked grant, and
// a re-authorisation that leaves an operator's pause alone.
import assert from 'node:assert/strict'
import { readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { parseProviderTable } from '../oauth/providers.ts'
import type { StartOptions } from '../main.ts'
import { startDovecot, type Dovecot } from './support/dovecot.ts'
import { rfc822 } from './support/mailHarness.ts'
import { OAuthProvider } from './support/oauth-provider.ts'
import { Api, confirmation, DEVICE, PASSWORD, signUp, useService, until } from './support/service.ts'
import { SubmissionServer } from './support/submission.ts'

const OPERATOR = `oauth-operator-${process.pid}@example.test`
process.env.PELIMO_ADMIN_EMAILS = OPERATOR

// The provider and the mail servers listen before the service is configured with them.
const provider = new OAuthProvider()
await provider.start()
const dovecot: Dovecot = await startDovecot({ oauth2IntrospectionUrl: `${provider.url}/introspect` })
const submission = new SubmissionServer({ user: '', pass: '' }, (user, token) => provider.check(token, user))
await submission.start()
const settings: Partial<StartOptions> = {
  oauthProviders: parseProviderTable(JSON.stringify({ google: provider.entry({ imapPort: dovecot.imapPort, smtpPort: submission.port }) })),
}
const ctx = useService(settings)
after(async () => {
  await submission?.close()
  await dovecot?.stop()
  await provider.close()
})

async function confirmedUser(email?: string): Promise<{ api: Api; email: string }> {
  const signed = await signUp(ctx.url, email)
  const { code } = confirmation((await ctx.smtp.mailTo(signed.email, (m) => m.text.includes('confirmation code'))).text)
  assert.equal((await signed.api.post('/auth/verify-code', { code })).status, 204)
  return { api: signed.api, email: signed.email }
}

/** The same user signed in on another device: a session of its own. */
async function secondSession(email: string): Promise<Api> {
  const api = new Api(ctx.url)
  const reply = await api.post('/auth/login', { email, password: PASSWORD, device: DEVICE })
  assert.equal(reply.status, 200, JSON.stringify(reply.body))
  api.token = reply.body.token
  return api
}

/** Start from the client, then the browser: the provider answers at once and sends it back to the
 * service, whose page is answered. */
async function consent(api: Api, email = ''): Promise<{ status: number; page: string; callback: string }> {
  const start = await api.post('/oauth/google/start', { email })
  assert.equal(start.status, 200, JSON.stringify(start.body))
  const atProvider = await fetch(start.body.url, { redirect: 'manual' })
  assert.equal(atProvider.status, 302)
  const callback = atProvider.headers.get('location')!
  const page = await fetch(callback)
  return { status: page.status, page: await page.text(), callback }
}

async function answer(page: string, decision: 'allow' | 'deny'): Promise<Response> {
  const completion = /name="completion" value="([^"]+)"/.exec(page)?.[1]
  assert.ok(completion, `no completion on the page: ${page}`)
  return fetch(`${ctx.url}/api/v1/oauth/google/confirm`, { method: 'POST', body: new URLSearchParams({ completion, decision }), redirect: 'manual' })
}

/** The same session, at the address a restarted service listens on. */
function reattach(api: Api): Api {
  const fresh = new Api(ctx.url)
  fresh.token = api.token
  return fresh
}

const mailboxes = async (api: Api): Promise<any[]> => (await api.get('/mail/accounts')).body

async function newMailbox(address: string): Promise<void> {
  await dovecot.addUser(address, `unused-${process.pid}`)
  await dovecot.deliver(address, rfc822({ subject: `Welcome ${address}`, to: address }))
}

function form(message: Record<string, unknown>): FormData {
  const data = new FormData()
  data.append('message', JSON.stringify(message))
  return data
}

async function send(api: Api, accountId: string, subject: string) {
  return api.post('/mail/send', form({ accountId, to: [{ name: '', email: 'friend@example.test' }], cc: [], bcc: [], subject, text: 'Hello', html: '', replyTo: '', draftId: '' }))
}

describe('the provider table', () => {
  test('both providers are answered, the configured one offered', async () => {
    assert.deepEqual((await new Api(ctx.url).get('/oauth/providers')).body, { google: true, microsoft: false })
    const { api } = await confirmedUser()
    assert.equal((await api.post('/oauth/microsoft/start', { email: '' })).body.error.code, 'unsupported_provider')
  })
})

describe('connecting', () => {
  test('allowing connects the mailbox once its own session claims it, over XOAUTH2 or OAUTHBEARER; nobody else claims it', async () => {
    const mailbox = `ada-${process.pid}@example.test`
    await newMailbox(mailbox)
    provider.signedIn = mailbox
    const owner = await confirmedUser()
    const ownerElsewhere = await secondSession(owner.email)
    const stranger = await confirmedUser()

    const start = await owner.api.post('/oauth/google/start', { email: mailbox })
    const authorize = new URL(start.body.url)
    assert.equal(authorize.origin, provider.url)
    assert.equal(authorize.searchParams.get('login_hint'), mailbox)
    assert.equal(authorize.searchParams.get('code_challenge_method'), 'S256')
    assert.equal(authorize.searchParams.get('access_type'), 'offline')
    const callback = (await fetch(authorize, { redirect: 'manual' })).headers.get('location')!
    const page = await fetch(callback)
    const html = await page.text()
    assert.equal(page.status, 200, html)
    assert.ok(html.includes(mailbox) && html.includes(owner.email), 'the page names the mailbox and the Pelimo account receiving it')
    // The answer leads to the desktop client: a form may go there, and nowhere else outside the service.
    assert.match(page.headers.get('content-security-policy') ?? '', /form-action 'self' pelimo:;/)
    assert.equal((await fetch(callback)).status, 400, 'the provider\'s answer is used once')

    assert.deepEqual(await mailboxes(owner.api), [], 'nothing is connected before the page is answered')
    const done = await answer(html, 'allow')
    assert.equal(done.status, 303)
    assert.equal(done.headers.get('location'), 'pelimo://oauth/complete')
    assert.equal((await answer(html, 'allow')).status, 400, 'the page is answered once')

    assert.deepEqual(await mailboxes(stranger.api), [], 'another signed-in user claims nothing')
    assert.deepEqual(await mailboxes(ownerElsewhere), [], 'nor does the same user on another device')
    const [account] = await mailboxes(owner.api)
    assert.deepEqual([account.email, account.authType, account.provider], [mailbox, 'oauth2', 'gmail'])
    assert.deepEqual(await mailboxes(stranger.api), [])

    const inbox = await until('the inbox to synchronise', async () => {
      const items = (await owner.api.get('/mail/messages?role=inbox&limit=10')).body.items
      return items?.length ? items : undefined
    })
    assert.equal(inbox[0].subject, `Welcome ${mailbox}`)
    // Dovecot offers both mechanisms; the IMAP side takes the standard one.
    assert.match(dovecot.log(), new RegExp(`Login: user=<${mailbox.replace(/[.]/g, '\\.')}>, method=OAUTHBEARER`))
    assert.equal((await send(owner.api, account.id, 'Through XOAUTH2')).status, 201)
    assert.ok(submission.mails.some((m) => m.raw.includes('Through XOAUTH2')))

    // No token is written anywhere in the clear: not in the database, not in the log.
    await ctx.service.close()
    const stored = readdirSync(ctx.dataDir).filter((f) => f.startsWith('pelimo.sqlite')).map((f) => readFileSync(join(ctx.dataDir, f)).toString('latin1')).join('')
    const logged = JSON.stringify(ctx.log.lines)
    for (const token of provider.issued) {
      assert.ok(!stored.includes(token), 'a token is in the database')
      assert.ok(!logged.includes(token), 'a token is in the log')
    }
    await ctx.restart()
  })

  test('declining at the provider or cancelling on the page connects nothing', async () => {
    const mailbox = `bea-${process.pid}@example.test`
    await newMailbox(mailbox)
    const user = await confirmedUser()

    provider.signedIn = mailbox
    provider.decision = 'deny'
    const declined = await consent(user.api)
    provider.decision = 'allow'
    assert.equal(declined.status, 200)
    assert.match(declined.page, /Nothing was connected/)
    assert.equal((await fetch(declined.callback)).status, 400)

    const cancelled = await consent(user.api, mailbox)
    const reply = await answer(cancelled.page, 'deny')
    assert.match(await reply.text(), /Nothing was connected/)
    assert.equal((await answer(cancelled.page, 'allow')).status, 400, 'a cancelled page cannot be taken back')
    assert.deepEqual(await mailboxes(user.api), [])
  })

  test('a mailbox the user added with its password is not taken over by a sign-in through the provider', async () => {
    const mailbox = `eve-${process.pid}@example.test`
    await newMailbox(mailbox)
    const user = await confirmedUser()
    const server = { host: '127.0.0.1', port: dovecot.imapPort, security: 'none', username: mailbox }
    const added = await user.api.post('/mail/accounts', { email: mailbox, password: `unused-${process.pid}`, imap: server, smtp: { ...server, port: submission.port } })
    assert.equal(added.status, 201, JSON.stringify(added.body))
    provider.signedIn = mailbox
    const refused = await consent(user.api)
    assert.equal(refused.status, 409)
    assert.match(refused.page, /already added with its password/)
    const list = await mailboxes(user.api)
    assert.deepEqual(list.map((a) => [a.id, a.authType]), [[added.body.id, 'password']])
  })
})

describe('tokens', () => {
  let user: { api: Api; email: string }
  let accountId = ''
  const mailbox = `cy-${process.pid}@example.test`

  before(async () => {
    await newMailbox(mailbox)
    provider.signedIn = mailbox
    user = await confirmedUser()
    await answer((await consent(user.api)).page, 'allow')
    accountId = (await mailboxes(user.api))[0].id
    await until('the first synchronisation', async () => ((await mailboxes(user.api))[0].syncStatus === 'idle' ? true : undefined))
  })

  const refreshes = (): number => provider.refreshes.get(mailbox) ?? 0
  const failures = (): number => ctx.log.lines.filter((l) => l.event === 'sync.failed' && l.fields.accountId === accountId).length

  test('an access token that expired at the provider is renewed and the login tried again, unseen', async () => {
    provider.expireAccessTokens()
    const [before, refusedBefore] = [refreshes(), provider.refusedAtLogin]
    assert.equal((await send(user.api, accountId, 'After expiry')).status, 201)
    assert.equal(refreshes(), before + 1)

    // A restart logs in to IMAP again with the token it kept, which the provider no longer takes.
    provider.expireAccessTokens()
    const failed = failures()
    await ctx.restart()
    user.api = reattach(user.api)
    await until('the mailbox to synchronise again', async () => {
      const [account] = await mailboxes(user.api)
      return account.syncStatus === 'idle' && refreshes() === before + 2 ? true : undefined
    })
    assert.ok(provider.refusedAtLogin > refusedBefore, 'the expired token was tried')
    assert.equal(failures(), failed, 'the user saw no error')
  })

  test('a token about to expire is renewed before the login', async () => {
    provider.accessSeconds = 30
    try {
      const other = `dee-${process.pid}@example.test`
      await newMailbox(other)
      provider.signedIn = other
      const owner = await confirmedUser()
      await answer((await consent(owner.api)).page, 'allow')
      const refused = provider.refusedAtLogin
      await until('the mailbox to synchronise', async () => ((await mailboxes(owner.api))[0]?.syncStatus === 'idle' ? true : undefined))
      assert.ok((provider.refreshes.get(other) ?? 0) >= 1)
      assert.equal(provider.refusedAtLogin, refused, 'no token near its end was offered to the server')
    } finally {
      provider.accessSeconds = 3600
    }
  })

  test('a revoked grant asks for signing in again; signing in renews the same mailbox, but never resumes an operator\'s pause', async () => {
    provider.revoke(mailbox)
    const refused = await send(user.api, accountId, 'After revocation')
    assert.equal(refused.status, 502)
    const [revoked] = await mailboxes(user.api)
    assert.deepEqual([revoked.syncStatus, revoked.authType], ['error', 'oauth2'])
    assert.match(revoked.syncError, /Sign in again/)

    provider.signedIn = mailbox
    await answer((await consent(user.api)).page, 'allow')
    const renewed = await mailboxes(user.api)
    assert.deepEqual(renewed.map((a) => a.id), [accountId], 'the same mailbox, not a second one')
    await until('the renewed mailbox to synchronise', async () => ((await mailboxes(user.api))[0].syncStatus === 'idle' ? true : undefined))
    assert.equal((await send(user.api, accountId, 'After signing in again')).status, 201)

    const operator = await confirmedUser(OPERATOR)
    assert.equal((await operator.api.post(`/admin/accounts/${accountId}/pause`, {})).status, 204)
    provider.revoke(mailbox)
    await answer((await consent(user.api)).page, 'allow')
    const [paused] = await mailboxes(user.api)
    assert.deepEqual([paused.syncStatus, paused.pausedReason], ['paused', 'admin'])
    // The new grant was kept all the same: the operator's resume needs no further sign-in.
    assert.equal((await operator.api.post(`/admin/accounts/${accountId}/resume`, {})).status, 204)
    await until('the resumed mailbox to synchronise', async () => ((await mailboxes(user.api))[0].syncStatus === 'idle' ? true : undefined))
  })
})
