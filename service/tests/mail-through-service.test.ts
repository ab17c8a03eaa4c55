// A mailbox from adding it to reading it, through the whole service: the engine synchronises it, the
// client reads its folders and mail, and removing it leaves none of its mail behind.
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { after, before, test } from 'node:test'
import Sqlite from 'better-sqlite3'
import { DATABASE_FILE } from '../storage/database.ts'
import { startDovecot, type Dovecot } from './support/dovecot.ts'
import { rfc822 } from './support/mailHarness.ts'
import { confirmation, openChannel, signUp, useService } from './support/service.ts'

const ctx = useService()
let dovecot: Dovecot
const MAILBOX = 'hedy@example.test'
const MAILBOX_PASSWORD = 'imap-secret-Hq77'

before(async () => {
  dovecot = await startDovecot()
  await dovecot.addUser(MAILBOX, MAILBOX_PASSWORD)
  await dovecot.deliver(MAILBOX, rfc822({ subject: 'Frequency hopping', to: `Hedy <${MAILBOX}>` }))
})
after(() => dovecot?.stop())

test('an added mailbox synchronises, its mail is read through the service, and removing it drops that mail', async () => {
  const { api, email } = await signUp(ctx.url)
  const { code } = confirmation((await ctx.smtp.mailTo(email, (m) => m.text.includes('confirmation code'))).text)
  await api.post('/auth/verify-code', { code })
  const live = await openChannel(ctx.url, api.token!)
  await live.next('ready')
  const server = { host: '127.0.0.1', port: dovecot.imapPort, security: 'none', username: MAILBOX }
  const created = await api.post('/mail/accounts', { email: MAILBOX, password: MAILBOX_PASSWORD, imap: server, smtp: { ...server, port: 25 } })
  assert.equal(created.status, 201, JSON.stringify(created.body))
  const accountId = created.body.id

  // The engine's reports arrive as account.updated: syncing, then idle with the time of the sync.
  let update = await live.next('account.updated')
  while (update.data.syncStatus !== 'idle') {
    assert.notEqual(update.data.syncStatus, 'error', update.data.syncError)
    update = await live.next('account.updated')
  }
  assert.ok(Date.parse(update.data.lastSyncedAt) > 0)
  const [listed] = (await api.get('/mail/accounts')).body
  assert.deepEqual([listed.syncStatus, listed.lastSyncedAt], ['idle', update.data.lastSyncedAt])

  const folders = (await api.get('/mail/folders')).body
  const inbox = folders.find((f: any) => f.role === 'inbox')
  assert.equal(inbox?.accountId, accountId)
  const page = (await api.get('/mail/messages?role=inbox&limit=50')).body
  assert.deepEqual(page.items.map((m: any) => [m.subject, m.accountId]), [['Frequency hopping', accountId]])

  assert.equal((await api.delete(`/mail/accounts/${accountId}`)).status, 204)
  assert.deepEqual((await api.get('/mail/folders')).body, [])
  const db = new Sqlite(join(ctx.dataDir, DATABASE_FILE), { readonly: true })
  try {
    for (const table of ['mail_folders', 'mail_messages']) {
      assert.equal(db.prepare(`SELECT count(*) FROM ${table} WHERE account_id = ?`).pluck().get(accountId), 0, table)
    }
  } finally {
    db.close()
  }
  live.socket.close()
})
