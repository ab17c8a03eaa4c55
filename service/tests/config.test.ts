// The settings of operators, web push and updates: read from the environment or the settings file like
// every other, checked at start, and a wrong one named (without repeating a secret).
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { readFileSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, describe, test } from 'node:test'
import { ConfigError, readSettings } from '../config.ts'
import { vapidKeys } from '../push/vapid.ts'
import { scratchDir } from './support/service.ts'

const dir = scratchDir('pelimo-settings-')
after(() => rmSync(dir, { recursive: true, force: true }))
execFileSync('minisign', ['-G', '-W', '-p', join(dir, 'k.pub'), '-s', join(dir, 'k.key')], { stdio: 'ignore' })
const PUBKEY = readFileSync(join(dir, 'k.pub')).toString('base64')
const PRIVATE = 'xw8OyN4SuCKTaFA4VYu1ZNqhV1fjPNbxlq3u7rU7Chc'

describe('settings', () => {
  test('operators, the push key pair and subject, and the update folder, from the environment or the file', () => {
    const file = join(dir, 'settings.json')
    writeFileSync(file, JSON.stringify({ PELIMO_ADMIN_EMAILS: 'Ops@Example.test, second@example.test', PELIMO_UPDATES_DIR: dir, PELIMO_UPDATE_PUBKEY: PUBKEY }))
    const fromFile = readSettings({ PELIMO_CONFIG: file, PELIMO_VAPID_PRIVATE_KEY: PRIVATE })
    assert.deepEqual(fromFile.adminEmails, ['ops@example.test', 'second@example.test'])
    assert.deepEqual(fromFile.vapidKeys, vapidKeys(PRIVATE))
    assert.match(fromFile.vapidKeys!.publicKey, /^B[A-Za-z0-9_-]{86}$/)
    assert.equal(fromFile.vapidSubject, 'mailto:no-reply@localhost')
    assert.equal(fromFile.updatesDir, dir)
    assert.ok(fromFile.updatePublicKey)
    // The environment wins; the subject follows the sender of the service's mail unless set.
    const fromEnv = readSettings({ PELIMO_CONFIG: file, PELIMO_ADMIN_EMAILS: 'only@example.test', PELIMO_MAIL_FROM: 'Pelimo <mail@pelimo.example>' })
    assert.deepEqual([fromEnv.adminEmails, fromEnv.vapidKeys, fromEnv.vapidSubject], [['only@example.test'], null, 'mailto:mail@pelimo.example'])
    assert.deepEqual([readSettings({}).adminEmails, readSettings({}).updatesDir, readSettings({}).updatePublicKey], [[], '', null])
    // The public half may be given too, when it is the private key's.
    assert.ok(readSettings({ PELIMO_VAPID_PRIVATE_KEY: PRIVATE, PELIMO_VAPID_PUBLIC_KEY: vapidKeys(PRIVATE)!.publicKey }).vapidKeys)
  })

  test('a wrong value is named and refused', () => {
    const other = vapidKeys('AQ8OyN4SuCKTaFA4VYu1ZNqhV1fjPNbxlq3u7rU7Chc')!.publicKey
    const cases: [Record<string, string>, string, RegExp][] = [
      [{ PELIMO_ADMIN_EMAILS: 'ops@example.test, not-an-address' }, 'PELIMO_ADMIN_EMAILS', /e-mail addresses/],
      [{ PELIMO_VAPID_PRIVATE_KEY: 'secret-but-not-a-key' }, 'PELIMO_VAPID_PRIVATE_KEY', /32 bytes in base64url/],
      [{ PELIMO_VAPID_PRIVATE_KEY: PRIVATE, PELIMO_VAPID_PUBLIC_KEY: other }, 'PELIMO_VAPID_PUBLIC_KEY', /not the public half/],
      [{ PELIMO_VAPID_PUBLIC_KEY: other }, 'PELIMO_VAPID_PUBLIC_KEY', /without PELIMO_VAPID_PRIVATE_KEY/],
      [{ PELIMO_VAPID_SUBJECT: 'http://pelimo.example' }, 'PELIMO_VAPID_SUBJECT', /mailto: or https:/],
      [{ PELIMO_UPDATES_DIR: dir }, 'PELIMO_UPDATES_DIR', /needs PELIMO_UPDATE_PUBKEY/],
      [{ PELIMO_UPDATES_DIR: dir, PELIMO_UPDATE_PUBKEY: Buffer.from('untrusted comment: x\nnot a key\n').toString('base64') }, 'PELIMO_UPDATE_PUBKEY', /minisign public key/],
    ]
    for (const [env, setting, message] of cases) {
      assert.throws(() => readSettings(env), (error: unknown) => {
        assert.ok(error instanceof ConfigError, JSON.stringify(env))
        assert.deepEqual([error.setting, message.test(error.message)], [setting, true], error.message)
        assert.ok(!error.message.includes('secret-but-not-a-key'))
        return true
      })
    }
  })
})
