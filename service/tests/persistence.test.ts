import assert from 'node:assert/strict'
import { randomBytes } from 'node:crypto'
import { readFileSync, statSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { KEY_FILE } from '../crypto.ts'
import { startDovecot, type Dovecot } from './support/dovecot.ts'
import { Api, PASSWORD, confirmation, signUp, useService } from './support/service.ts'

const ctx = useService()
let dovecot: Dovecot
const MAILBOX = 'grace@example.test'
const MAILBOX_PASSWORD = 'imap-secret-Kx42'

before(async () => {
  dovecot = await startDovecot()
  await dovecot.addUser(MAILBOX, MAILBOX_PASSWORD)
})
after(() => dovecot?.stop())

describe('the data folder', () => {
  test('the service key is made on first start, readable by the service alone, announced, and kept', async () => {
    const file = join(ctx.dataDir, KEY_FILE)
    assert.equal(statSync(file).mode & 0o777, 0o600)
    const key = readFileSync(file, 'utf8')
    const announced = ctx.log.lines.filter((l) => l.event === 'service.key_created')
    assert.equal(announced.length, 1)
    assert.ok(!JSON.stringify(ctx.log.lines).includes(key.trim()))
    await ctx.restart()
    assert.equal(readFileSync(file, 'utf8'), key)
    assert.equal(ctx.log.lines.filter((l) => l.event === 'service.key_created').length, 1)
  })

  test('a restart keeps users, sessions, confirmations, settings and mailboxes', async () => {
    const { api, email } = await signUp(ctx.url)
    const { code } = confirmation((await ctx.smtp.mailTo(email, (m) => m.text.includes('confirmation code'))).text)
    assert.equal((await api.post('/auth/verify-code', { code })).status, 204)
    await api.patch('/me/settings', { theme: 'light', signature: '-- \nG.' })
    await api.put('/me/muted-senders', { email: 'noisy@example.test', muted: true })
    const account = await api.post('/mail/accounts', {
      email: MAILBOX, password: MAILBOX_PASSWORD, displayName: 'Navy',
      imap: { host: '127.0.0.1', port: dovecot.imapPort, security: 'none', username: MAILBOX },
      smtp: { host: '127.0.0.1', port: 25, security: 'none', username: MAILBOX },
    })
    assert.equal(account.status, 201)
    const before = { me: (await api.get('/me')).body, accounts: (await api.get('/mail/accounts')).body }

    await ctx.restart()
    const again = new Api(ctx.url, api.token)
    const me = (await again.get('/me')).body
    assert.deepEqual(me.user, before.me.user)
    assert.equal(me.session.id, before.me.session.id)
    // The synchronisation state moves on its own; the rest is the mailbox as it was.
    const settled = ({ syncStatus, syncError, lastSyncedAt, ...rest }: Record<string, unknown>) => rest
    assert.deepEqual((await again.get('/mail/accounts')).body.map(settled), before.accounts.map(settled))
    assert.equal((await new Api(ctx.url).post('/auth/login', { email, password: PASSWORD })).status, 200)
  })

  test('under another service key the stored mailbox passwords do not open: the mailbox says so', async () => {
    const { api, email } = await signUp(ctx.url)
    const { code } = confirmation((await ctx.smtp.mailTo(email, (m) => m.text.includes('confirmation code'))).text)
    await api.post('/auth/verify-code', { code })
    const created = await api.post('/mail/accounts', {
      email: MAILBOX, password: MAILBOX_PASSWORD,
      imap: { host: '127.0.0.1', port: dovecot.imapPort, security: 'none', username: MAILBOX },
      smtp: { host: '127.0.0.1', port: 25, security: 'none', username: MAILBOX },
    })
    assert.equal(created.status, 201)
    await ctx.restart({ encryptionKey: randomBytes(32) })
    const [account] = (await new Api(ctx.url, api.token).get('/mail/accounts')).body
    assert.equal(account.syncStatus, 'error')
    assert.match(account.syncError, /could not be read/)
    assert.ok(ctx.log.lines.some((l) => l.event === 'mailbox.credentials_unreadable' && l.fields.accountId === account.id))
    await ctx.restart({ encryptionKey: null })
  })
})
