// The service's side of the synchronisation engine: what it hands the engine, and what it does with
// the engine's reports. The engine here records its calls and reports what the test says, as the IMAP
// engine reports what it meets; logins are checked against Dovecot as in production.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import type { MailSide } from '../main.ts'
import { probeImap } from '../mailboxes/imap-side.ts'
import type { MailboxAccess, SyncEngineControl, SyncStatusPort } from '../mailboxes/ports.ts'
import { startDovecot, type Dovecot } from './support/dovecot.ts'
import { Api, confirmation, openChannel, PASSWORD, signUp, useService } from './support/service.ts'

class RecordingEngine implements SyncEngineControl {
  readonly calls: string[] = []
  readonly started = new Map<string, MailboxAccess>()
  constructor(readonly status: SyncStatusPort) {}
  start(access: MailboxAccess): void {
    this.calls.push(`start ${access.accountId}`)
    this.started.set(access.accountId, access)
  }
  syncNow(accountId: string): void {
    this.calls.push(`syncNow ${accountId}`)
  }
  async stop(accountId: string): Promise<void> {
    this.calls.push(`stop ${accountId}`)
    this.started.delete(accountId)
  }
  async close(): Promise<void> {
    this.calls.push('close')
  }
}

let engine: RecordingEngine
const side: MailSide = {
  probe: probeImap,
  start: ({ status }) => {
    engine = new RecordingEngine(status)
    return { engine, operations: null, dropMail: async (accountId) => void engine.calls.push(`dropMail ${accountId}`) }
  },
}
const ctx = useService({}, side)
let dovecot: Dovecot
const MAILBOX = 'lin@example.test'
const MAILBOX_PASSWORD = 'imap-secret-Ws30'

before(async () => {
  dovecot = await startDovecot()
  await dovecot.addUser(MAILBOX, MAILBOX_PASSWORD)
})
after(() => dovecot?.stop())

async function userWithMailbox(): Promise<{ api: Api; accountId: string; email: string }> {
  const { api, email } = await signUp(ctx.url)
  const { code } = confirmation((await ctx.smtp.mailTo(email, (m) => m.text.includes('confirmation code'))).text)
  await api.post('/auth/verify-code', { code })
  const server = { host: '127.0.0.1', port: dovecot.imapPort, security: 'none', username: MAILBOX }
  const created = await api.post('/mail/accounts', { email: MAILBOX, password: MAILBOX_PASSWORD, imap: server, smtp: { ...server, port: 25 } })
  assert.equal(created.status, 201, JSON.stringify(created.body))
  return { api, accountId: created.body.id, email }
}

describe('the synchronisation engine and the service', () => {
  test('a new mailbox is handed to the engine with its settings and password; "sync now" reaches it', async () => {
    const { api, accountId } = await userWithMailbox()
    const access = engine.started.get(accountId)
    assert.deepEqual(access && { ...access, userId: '' }, {
      accountId, userId: '', email: MAILBOX, password: MAILBOX_PASSWORD,
      imap: { host: '127.0.0.1', port: dovecot.imapPort, security: 'none', username: MAILBOX },
    })
    assert.equal((await api.post(`/mail/accounts/${accountId}/sync`)).status, 204)
    assert.equal(engine.calls.at(-1), `syncNow ${accountId}`)
  })

  test("the engine's reports are kept on the mailbox and sent to its user's clients", async () => {
    const { api, accountId } = await userWithMailbox()
    const live = await openChannel(ctx.url, api.token!)
    await live.next('ready')
    const at = Date.parse('2026-03-04T05:06:07.000Z')
    const reports: [Parameters<SyncStatusPort['syncStatus']>[1], Record<string, unknown>][] = [
      [{ syncStatus: 'syncing' }, { syncStatus: 'syncing', syncError: '', lastSyncedAt: null }],
      [{ syncStatus: 'idle', lastSyncedAt: at }, { syncStatus: 'idle', syncError: '', lastSyncedAt: '2026-03-04T05:06:07.000Z' }],
      [{ syncStatus: 'error', syncError: 'AUTHENTICATIONFAILED Invalid credentials' }, { syncStatus: 'error', syncError: 'AUTHENTICATIONFAILED Invalid credentials', lastSyncedAt: '2026-03-04T05:06:07.000Z' }],
      [{ syncStatus: 'syncing' }, { syncStatus: 'syncing', syncError: '', lastSyncedAt: '2026-03-04T05:06:07.000Z' }],
    ]
    for (const [report, expected] of reports) {
      await engine.status.syncStatus(accountId, report)
      const frame = await live.next('account.updated')
      const { syncStatus, syncError, lastSyncedAt } = frame.data
      assert.deepEqual({ id: frame.data.id, syncStatus, syncError, lastSyncedAt }, { id: accountId, ...expected })
      assert.deepEqual((await api.get('/mail/accounts')).body[0], frame.data)
    }
    live.socket.close()
  })

  test('removing a mailbox stops its engine, then drops its mail; a late report about it changes nothing', async () => {
    const { api, accountId } = await userWithMailbox()
    assert.equal((await api.delete(`/mail/accounts/${accountId}`)).status, 204)
    assert.deepEqual(engine.calls.slice(-2), [`stop ${accountId}`, `dropMail ${accountId}`])
    await engine.status.syncStatus(accountId, { syncStatus: 'idle', lastSyncedAt: Date.now() })
    assert.deepEqual((await api.get('/mail/accounts')).body, [])
  })

  test("deleting a user stops every one of their mailboxes' engines", async () => {
    const { api, accountId } = await userWithMailbox()
    assert.equal((await api.delete('/me', { password: PASSWORD })).status, 204)
    assert.deepEqual(engine.calls.slice(-2), [`stop ${accountId}`, `dropMail ${accountId}`])
    assert.ok(!engine.started.has(accountId))
  })

  test('a stop closes the engine; at start every stored mailbox goes to it again, with its password opened', async () => {
    const { accountId } = await userWithMailbox()
    const before = engine
    await ctx.restart()
    assert.equal(before.calls.at(-1), 'close')
    assert.notEqual(engine, before)
    assert.equal(engine.started.get(accountId)?.password, MAILBOX_PASSWORD)
  })
})
