import assert from 'node:assert/strict'
import { test } from 'node:test'
import { jsonLog } from '../log.ts'

test('log lines are JSON with time, level and event, and drop every field that could carry a secret', () => {
  const lines: string[] = []
  const log = jsonLog((line) => lines.push(line))
  log.warn('mailbox.failed', {
    accountId: 'a1', userId: 'u1', reason: new Error('login refused'),
    password: 'p4ss', imapPassword: 'p4ss', token: 't0k', tokenHash: 'h', key: 'k3y', encryptionKey: 'k3y', authorization: 'Bearer t0k', body: '<html>', credentials: 'c',
  })
  assert.equal(lines.length, 1)
  assert.ok(lines[0]!.endsWith('\n'))
  const { at, ...line } = JSON.parse(lines[0]!)
  assert.ok(Date.parse(at) > 0)
  assert.deepEqual(line, { level: 'warn', event: 'mailbox.failed', accountId: 'a1', userId: 'u1', reason: 'login refused' })
})
