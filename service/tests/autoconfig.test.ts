import assert from 'node:assert/strict'
import { createServer, type Server } from 'node:http'
import { once } from 'node:events'
import { after, before, describe, test } from 'node:test'
import { createAutoconfig, isPublicAddress, mailDomain } from '../mailboxes/autoconfig.ts'
import { startDns } from './support/dns.ts'

const file = (imapHost: string, extra = '') => `<?xml version="1.0"?>
<clientConfig version="1.1"><emailProvider id="x">
  <incomingServer type="pop3"><hostname>pop.x</hostname><port>995</port><socketType>SSL</socketType></incomingServer>
  <incomingServer type="imap"><hostname>${imapHost}</hostname><port>993</port><socketType>SSL</socketType><username>%EMAILLOCALPART%</username></incomingServer>
  <outgoingServer type="smtp"><hostname>smtp.%EMAILDOMAIN%</hostname><port>587</port><socketType>STARTTLS</socketType><username>%EMAILADDRESS%</username></outgoingServer>
  ${extra}
</emailProvider></clientConfig>`

/** host segment + path → [status, body, location] */
const pages: Record<string, () => Promise<[number, string, string?]> | [number, string, string?]> = {
  '/autoconfig.own.example/mail/config-v1.1.xml': () => [200, file('imap.own.example')],
  '/well.example/.well-known/autoconfig/mail/config-v1.1.xml': () => [200, file('mail.well.example')],
  '/slow.example/.well-known/autoconfig/mail/config-v1.1.xml': () => [200, file('mail.well.example')],
  '/autoconfig.slow.example/mail/config-v1.1.xml': () => new Promise((done) => setTimeout(() => done([200, file('late.slow.example')]), 2000)),
  '/autoconfig.big.example/mail/config-v1.1.xml': () => [200, file('imap.big.example', `<!-- ${'x'.repeat(70_000)} -->`)],
  '/autoconfig.broken.example/mail/config-v1.1.xml': () => [200, '<clientConfig><emailProvider><incomingServer type="imap">'],
  '/autoconfig.entity.example/mail/config-v1.1.xml': () => [200, `<!DOCTYPE x [<!ENTITY a "imap.evil">]>${file('&a;')}`],
  '/autoconfig.away.example/mail/config-v1.1.xml': () => [302, '', '/evil.example/mail/config-v1.1.xml'],
  '/autoconfig.moved.example/mail/config-v1.1.xml': () => [302, '', '/www.moved.example/mail.xml'],
  '/www.moved.example/mail.xml': () => [200, file('imap.moved.example')],
  '/evil.example/mail/config-v1.1.xml': () => [200, file('imap.evil.example')],
}

let server: Server
let base = ''
let dns: Awaited<ReturnType<typeof startDns>>
const asked: string[] = []

before(async () => {
  server = createServer((req, res) => {
    const path = new URL(req.url ?? '/', 'http://x').pathname
    asked.push(path)
    const page = pages[path]
    if (!page) return void res.writeHead(404).end()
    void Promise.resolve(page()).then(([status, body, location]) => {
      if (res.destroyed) return
      res.writeHead(status, location ? { Location: location } : {}).end(body)
    })
  })
  server.listen(0, '127.0.0.1')
  await once(server, 'listening')
  const address = server.address()
  base = `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`
  dns = await startDns({
    '_imaps._tcp.srv.example': [{ priority: 20, weight: 0, port: 993, target: 'backup.srv.example' }, { priority: 10, weight: 5, port: 993, target: 'imap.srv.example' }],
    '_submission._tcp.srv.example': [{ priority: 0, weight: 0, port: 587, target: 'smtp.srv.example' }],
    '_imap._tcp.gone.example': [{ priority: 0, weight: 0, port: 0, target: '.' }],
    '_submissions._tcp.gmail.com': [{ priority: 0, weight: 0, port: 465, target: 'smtp.gmail.com' }],
    '_imaps._tcp.gmail.com': [{ priority: 0, weight: 0, port: 993, target: 'imap.gmail.com' }],
  })
})
after(() => {
  server.closeAllConnections()
  server.close()
  dns.close()
})

describe('settings looked up from an address', () => {
  const lookup = () => createAutoconfig({ httpBase: base, dnsServers: [dns.address], timeoutMs: 500 })
  const cases: [string, string, Record<string, unknown> | string][] = [
    ['the domain\'s own file, placeholders filled, only IMAP and SMTP', 'ann@own.example',
      { provider: 'custom', notes: [], imap: { host: 'imap.own.example', port: 993, security: 'tls', username: 'ann' }, smtp: { host: 'smtp.own.example', port: 587, security: 'starttls', username: 'ann@own.example' } }],
    ['the well-known location', 'ann@well.example', { imap: { host: 'mail.well.example', port: 993, security: 'tls', username: 'ann' } }],
    ['a slow server times out and the next source answers', 'ann@slow.example', { imap: { host: 'mail.well.example', port: 993, security: 'tls', username: 'ann' } }],
    ['a redirect within the domain is followed', 'ann@moved.example', { imap: { host: 'imap.moved.example', port: 993, security: 'tls', username: 'ann' } }],
    ['SRV records, the lowest priority first', 'ann@srv.example',
      { imap: { host: 'imap.srv.example', port: 993, security: 'tls', username: 'ann@srv.example' }, smtp: { host: 'smtp.srv.example', port: 587, security: 'starttls', username: 'ann@srv.example' } }],
    ['a provider found on the network keeps its notes', 'ann@gmail.com', { provider: 'gmail', notes: ['app_password_required', 'oauth_recommended'], imap: { host: 'imap.gmail.com', port: 993, security: 'tls', username: 'ann@gmail.com' } }],
    ['the provider table', 'ann@yandex.ru', { provider: 'yandex', notes: ['app_password_required'], smtp: { host: 'smtp.yandex.ru', port: 465, security: 'tls', username: 'ann@yandex.ru' } }],
    ['a provider without IMAP', 'ann@proton.me', { provider: 'custom', notes: ['unsupported_provider'] }],
    ['nothing found', 'ann@nowhere.example', 'autoconfig_failed'],
    ['a "service not offered" SRV record', 'ann@gone.example', 'autoconfig_failed'],
    ['an oversized file', 'ann@big.example', 'autoconfig_failed'],
    ['malformed XML', 'ann@broken.example', 'autoconfig_failed'],
    ['a file declaring entities', 'ann@entity.example', 'autoconfig_failed'],
    ['a redirect to another domain is not followed', 'ann@away.example', 'autoconfig_failed'],
  ]
  for (const [name, email, expected] of cases) {
    test(name, async () => {
      if (typeof expected === 'string') {
        await assert.rejects(lookup()(email), (e: { status: number; code: string }) => e.status === 422 && e.code === expected)
      } else {
        const reply = await lookup()(email)
        for (const [key, value] of Object.entries(expected)) assert.deepEqual(reply[key as keyof typeof reply], value, key)
      }
    })
  }

  test('another domain\'s file is never asked for after a redirect', () => {
    assert.ok(asked.includes('/autoconfig.away.example/mail/config-v1.1.xml'))
    assert.ok(!asked.includes('/evil.example/mail/config-v1.1.xml'))
  })
})

describe('what is not a domain is refused before any lookup', () => {
  for (const email of ['a@localhost', 'a@127.0.0.1', 'a@[127.0.0.1]', 'a@printer.local', 'a@x.internal', 'a@-bad-.example', 'a@single']) {
    test(email, async () => {
      assert.equal(mailDomain(email, true), null)
      const before = asked.length
      await assert.rejects(createAutoconfig({ httpBase: base, dnsServers: [dns.address], timeoutMs: 500 })(email),
        (e: { status: number; code: string }) => e.status === 400 || e.code === 'autoconfig_failed')
      assert.equal(asked.length, before)
    })
  }
})

test('names reserved for testing are looked up only with the tests\' base', async () => {
  assert.equal(mailDomain('a@own.example'), null)
  const before = asked.length
  await assert.rejects(createAutoconfig({ dnsServers: [dns.address], timeoutMs: 500 })('ann@own.example'), (e: { code: string }) => e.code === 'autoconfig_failed')
  assert.equal(asked.length, before)
})

test('only public addresses are fetched from outside the tests', () => {
  const cases: [string, boolean][] = [['127.0.0.1', false], ['10.1.2.3', false], ['172.20.0.1', false], ['192.168.1.1', false], ['169.254.169.254', false],
    ['100.64.0.1', false], ['::1', false], ['fd00::1', false], ['fe80::1', false], ['::ffff:127.0.0.1', false], ['93.184.216.34', true], ['2a00:1450:4001::1', true], ['not-an-ip', false]]
  for (const [address, expected] of cases) assert.equal(isPublicAddress(address), expected, address)
})

