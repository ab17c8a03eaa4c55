// The OAuth provider table in the settings: every member checked at start, the first wrong one named,
// and a secret never repeated in the message.
import assert from 'node:assert/strict'
import { rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, test } from 'node:test'
import { ConfigError, readSettings } from '../config.ts'
import { scratchDir } from './support/service.ts'

const dir = scratchDir()
after(() => rmSync(dir, { recursive: true, force: true }))
const SECRET = 'client-secret-never-repeated-4c1d'

const google = {
  authorizeUrl: 'https://accounts.example.test/authorize',
  tokenUrl: 'https://accounts.example.test/token',
  clientId: 'pelimo',
  clientSecret: SECRET,
  scopes: ['https://mail.example.test/'],
  authorizeParams: { access_type: 'offline', prompt: 'consent' },
  imap: { host: 'imap.example.test', port: 993, security: 'tls' },
  smtp: { host: 'smtp.example.test', port: 465, security: 'tls' },
}

let files = 0
function settingsWith(text: string) {
  const file = join(dir, `providers-${++files}.json`)
  writeFileSync(file, text)
  return readSettings({ PELIMO_OAUTH_PROVIDERS: file, PELIMO_DATA_DIR: dir })
}

test('a well-formed table is read whole; without the setting no provider is offered', () => {
  const { oauthProviders } = settingsWith(JSON.stringify({ google, microsoft: { ...google, clientSecret: undefined, redirectUri: 'https://pelimo.example.test/api/v1/oauth/microsoft/callback' } }))
  assert.deepEqual(oauthProviders.google, { key: 'google', ...google, redirectUri: '' })
  assert.equal(oauthProviders.microsoft?.clientSecret, '')
  assert.equal(oauthProviders.microsoft?.redirectUri, 'https://pelimo.example.test/api/v1/oauth/microsoft/callback')
  assert.deepEqual(readSettings({ PELIMO_DATA_DIR: dir }).oauthProviders, {})
})

test('a malformed table stops the start, naming what is wrong and never the secret', () => {
  const cases: [string, RegExp][] = [
    [`{"google": {"clientSecret": "${SECRET}" `, /names a file that is not JSON/],
    ['[]', /must hold a JSON object/],
    [JSON.stringify({ yahoo: google }), /holds yahoo, which is not a provider/],
    [JSON.stringify({ google: 'yes' }), /google must be an object/],
    [JSON.stringify({ google: { ...google, clientSecrets: SECRET } }), /google holds clientSecrets, which is not a member/],
    [JSON.stringify({ google: { ...google, clientId: '' } }), /google\.clientId must be a non-empty string/],
    [JSON.stringify({ google: { ...google, clientSecret: 42 } }), /google\.clientSecret must be a string/],
    [JSON.stringify({ google: { ...google, scopes: [] } }), /google\.scopes must be a non-empty list/],
    [JSON.stringify({ google: { ...google, scopes: ['two words'] } }), /google\.scopes must be a non-empty list/],
    [JSON.stringify({ google: { ...google, tokenUrl: 'http://accounts.example.test/token' } }), /google\.tokenUrl must be an https:\/\/ address/],
    [JSON.stringify({ google: { ...google, authorizeUrl: 'accounts.example.test' } }), /google\.authorizeUrl must be an https:\/\/ address/],
    [JSON.stringify({ google: { ...google, tokenUrl: `https://pelimo:${SECRET}@accounts.example.test/token` } }), /google\.tokenUrl must not hold a user/],
    [JSON.stringify({ google: { ...google, authorizeParams: { state: 'fixed' } } }), /google\.authorizeParams may not set state/],
    [JSON.stringify({ google: { ...google, authorizeParams: { prompt: 1 } } }), /google\.authorizeParams must be an object of strings/],
    [JSON.stringify({ google: { ...google, imap: undefined } }), /google\.imap must be an object/],
    [JSON.stringify({ google: { ...google, imap: { ...google.imap, port: 0 } } }), /google\.imap\.port must be a whole number/],
    [JSON.stringify({ google: { ...google, smtp: { ...google.smtp, security: 'ssl' } } }), /google\.smtp\.security must be "tls", "starttls" or "none"/],
    [JSON.stringify({ google: { ...google, smtp: { ...google.smtp, host: 'smtp example' } } }), /google\.smtp\.host must be a host name/],
  ]
  for (const [text, message] of cases) {
    assert.throws(() => settingsWith(text), (error: unknown) => {
      assert.ok(error instanceof ConfigError, String(error))
      assert.equal(error.setting, 'PELIMO_OAUTH_PROVIDERS')
      assert.match(error.message, message)
      assert.ok(!error.message.includes(SECRET), error.message)
      return true
    }, text)
  }
  assert.throws(() => readSettings({ PELIMO_OAUTH_PROVIDERS: join(dir, 'missing.json'), PELIMO_DATA_DIR: dir }), /PELIMO_OAUTH_PROVIDERS names a file that could not be read \(ENOENT\)/)
})
