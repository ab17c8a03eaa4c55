// The real Pelimo service for a test file, on the test port, over a local Dovecot holding one mailbox
// with a little mail, and a second IMAP client to see what the server really holds afterwards.
// The service runs in this process, so its engine's connections end with the file.
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { ImapFlow } from 'imapflow'
import type { Log } from '../../service/log.ts'
import { imapSide } from '../../service/mailboxes/imap-side.ts'
import { startService, type RunningService } from '../../service/main.ts'
import { startDovecot, type Dovecot } from '../../service/dev/dovecot.ts'
import { parseProviderTable } from '../../service/oauth/providers.ts'
import type { OAuthProvider } from '../../service/tests/support/oauth-provider.ts'
import { holdChild, holdOpen } from './openResources.ts'
import { TEST_PORT } from './service.ts'

export const MAILBOX = { email: 'robin.hale@harbour.test', password: 'tide tables 42' }

/** The mail on the server before the service first sees it. */
export const LEASE = {
  subject: 'Harbour lease renewal',
  messageId: '<lease-2026@harbour.test>',
  body: 'The lease on berth 14 runs until the end of March.',
}
const LUNCH = { subject: 'Lunch on Friday', messageId: '<lunch-2026@harbour.test>', body: 'The usual place at noon?' }

function message(fixture: { subject: string; messageId: string; body: string }, date: string): string {
  return [
    'From: Morgan Quay <morgan@harbour.test>',
    `To: Robin Hale <${MAILBOX.email}>`,
    `Subject: ${fixture.subject}`,
    `Message-ID: ${fixture.messageId}`,
    `Date: ${date}`,
    'Content-Type: text/plain; charset=utf-8',
    '',
    fixture.body,
    '',
  ].join('\r\n')
}

export interface RealService {
  server: Dovecot
  service: RunningService
  /** the service's log lines, for a failing test's message */
  logLines: string[]
  stop(): Promise<void>
}

export interface RealServiceOptions {
  /** the web client's origin, where the service sends users' browsers back to */
  publicOrigin?: string
  /** an OAuth provider on loopback, offered as "google": Dovecot checks each token at its introspection */
  oauth?: OAuthProvider
}

/** Dovecot with the mailbox and its mail, and the real service on the test port without address
 * confirmation (a new user goes straight on to adding a mailbox). */
export async function startRealService(options: RealServiceOptions = {}): Promise<RealService> {
  const { oauth } = options
  const server = await startDovecot({ watch: (what, child) => void holdChild(what, child), oauth2IntrospectionUrl: oauth ? `${oauth.url}/introspect` : undefined })
  const dataDir = mkdtempSync(join(tmpdir(), 'pelimo-real-service-'))
  try {
    await server.addUser(MAILBOX.email, MAILBOX.password)
    await server.deliver(MAILBOX.email, message(LUNCH, 'Tue, 15 Dec 2026 09:30:00 +0000'))
    await server.deliver(MAILBOX.email, message(LEASE, 'Wed, 16 Dec 2026 08:15:00 +0000'))
    const logLines: string[] = []
    const keep = (level: string) => (event: string, fields: Record<string, unknown> = {}) => void logLines.push(`${level} ${event} ${JSON.stringify(fields)}`)
    const log: Log = { info: keep('info'), warn: keep('warn'), error: keep('error') }
    const service = await startService({
      host: '127.0.0.1',
      port: TEST_PORT,
      dataDir,
      encryptionKey: null,
      emailVerification: false,
      smtpUrl: '',
      publicOrigin: options.publicOrigin ?? '',
      oauthProviders: oauth ? parseProviderTable(JSON.stringify({ google: oauth.entry({ imapPort: server.imapPort, smtpPort: 587 }) })) : {},
      log,
      mail: imapSide,
    })
    const release = holdOpen(`real service on port ${TEST_PORT}`)
    return {
      server,
      service,
      logLines,
      async stop() {
        await service.close()
        release()
        await server.stop()
        rmSync(dataDir, { recursive: true, force: true })
      },
    }
  } catch (error) {
    await server.stop()
    rmSync(dataDir, { recursive: true, force: true })
    throw error
  }
}

/** Where the message with `messageId` is on the server, and its flags there, as another client sees
 * it (\Recent left out: it only says which session saw the message first). */
export async function whereOnServer(server: Dovecot, messageId: string): Promise<Array<{ folder: string; flags: string[] }>> {
  const client = new ImapFlow({ host: server.host, port: server.imapPort, secure: false, auth: { user: MAILBOX.email, pass: MAILBOX.password }, logger: false })
  client.on('error', () => {})
  await client.connect()
  const found: Array<{ folder: string; flags: string[] }> = []
  try {
    for (const folder of await client.list()) {
      if (folder.flags.has('\\Noselect')) continue
      const lock = await client.getMailboxLock(folder.path)
      try {
        const uids = await client.search({ header: { 'message-id': messageId } }, { uid: true })
        if (!uids || uids.length === 0) continue
        for await (const fetched of client.fetch(uids, { flags: true }, { uid: true })) found.push({ folder: folder.path, flags: [...(fetched.flags ?? [])].filter((flag) => flag !== '\\Recent').sort() })
      } finally {
        lock.release()
      }
    }
  } finally {
    await client.logout().catch(() => client.close())
  }
  return found
}
