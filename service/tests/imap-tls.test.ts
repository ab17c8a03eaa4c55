// Mail servers over TLS: implicit TLS and STARTTLS to a Dovecot whose self-signed certificate the
// service is told to trust (PELIMO_IMAP_CA_FILE), and the same server refused with "connection_failed"
// when the trusted certificate is another one, or none.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { startDovecot, type Dovecot } from './support/dovecot.ts'
import { access, mailHarness, rfc822 } from './support/mailHarness.ts'
import { probeImap, trustImapCertificates, type MailboxAccess } from '../imap/access.ts'
import { readSettings } from '../config.ts'

const PASSWORD = 'correct horse'
const EMAIL = 'tls@example.test'

let folder: string
let server: Dovecot
const certificate: Record<'trusted' | 'stranger', string> = { trusted: '', stranger: '' }

/** A self-signed certificate for the loopback address, made with openssl. */
function selfSigned(name: string): { cert: string; key: string } {
  const [cert, key] = [join(folder, `${name}.pem`), join(folder, `${name}.key`)]
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '2', '-subj', `/CN=${name}`,
    '-addext', 'subjectAltName=IP:127.0.0.1,DNS:localhost', '-keyout', key, '-out', cert], { stdio: 'ignore' })
  return { cert: readFileSync(cert, 'utf8'), key: readFileSync(key, 'utf8') }
}

before(async () => {
  folder = mkdtempSync(join(tmpdir(), 'pelimo-tls-'))
  const trusted = selfSigned('trusted')
  certificate.trusted = trusted.cert
  certificate.stranger = selfSigned('stranger').cert
  server = await startDovecot({ tls: trusted })
  await server.addUser(EMAIL, PASSWORD)
  await server.deliver(EMAIL, rfc822({ subject: 'Sealed' }))
})
after(async () => {
  trustImapCertificates('')
  await server?.stop()
  rmSync(folder, { recursive: true, force: true })
})

const over = (security: 'tls' | 'starttls'): MailboxAccess => {
  const base = access(server, EMAIL, PASSWORD, `acc-${security}`)
  return { ...base, imap: { ...base.imap, port: security === 'tls' ? server.imapsPort : server.imapPort, security } }
}

test('the setting reads a file of PEM certificates and refuses anything else', () => {
  const file = join(folder, 'ca.pem')
  writeFileSync(file, `some words first\n${certificate.trusted}`)
  assert.equal(readSettings({ PELIMO_IMAP_CA_FILE: file }).imapCa.trim(), certificate.trusted.trim())
  assert.equal(readSettings({}).imapCa, '')
  writeFileSync(file, 'not a certificate')
  assert.throws(() => readSettings({ PELIMO_IMAP_CA_FILE: file }), /PELIMO_IMAP_CA_FILE must name a file of PEM certificates/)
  assert.throws(() => readSettings({ PELIMO_IMAP_CA_FILE: join(folder, 'missing.pem') }), /PELIMO_IMAP_CA_FILE names a file that could not be read/)
})

test('implicit TLS and STARTTLS to a server whose certificate is trusted: logged in and synchronised', async () => {
  trustImapCertificates(certificate.trusted)
  for (const security of ['tls', 'starttls'] as const) {
    await probeImap(over(security))
    const h = mailHarness()
    try {
      h.engine.start(over(security))
      await h.until(`${security}: the first sync`, () => h.states.some((s) => s.syncStatus === 'idle'), 15_000)
      const inbox = (await h.mail.accountFolders(`acc-${security}`)).find((f) => f.role === 'inbox')!
      assert.deepEqual((await h.mail.messagesOf(inbox.id)).map((m) => m.subject), ['Sealed'], security)
    } finally {
      await h.close()
    }
  }
})

test('a certificate that is not the trusted one, or no trust at all: refused with connection_failed naming the certificate', async () => {
  for (const trust of [certificate.stranger, '']) {
    trustImapCertificates(trust)
    for (const security of ['tls', 'starttls'] as const) {
      await assert.rejects(probeImap(over(security)), (error: { status: number; code: string; message: string }) => {
        assert.equal(error.status, 422, security)
        assert.equal(error.code, 'connection_failed', security)
        assert.match(error.message, /certificate of 127\.0\.0\.1:\d+ is not trusted/, security)
        return true
      })
    }
  }
})
