// The IMAP side the service runs with: the login check, and the synchronisation engine. Until the
// engine is wired in, added mailboxes are checked against their server and wait ("pending").
import { ImapFlow } from 'imapflow'
import { ApiError } from '../../contract/errors.ts'
import type { MailSide } from '../main.ts'
import type { MailboxAccess, SyncEngineControl } from './ports.ts'

const PROBE_LIMIT_MS = 15_000

/** Connects and logs in once; a refusal carries the server's own words. */
export async function probeImap(access: MailboxAccess): Promise<void> {
  const client = new ImapFlow({
    host: access.imap.host,
    port: access.imap.port,
    secure: access.imap.security === 'tls',
    doSTARTTLS: access.imap.security === 'starttls' ? true : access.imap.security === 'none' ? false : undefined,
    auth: { user: access.imap.username || access.email, pass: access.password },
    logger: false,
    connectionTimeout: PROBE_LIMIT_MS,
    greetingTimeout: PROBE_LIMIT_MS,
    socketTimeout: PROBE_LIMIT_MS,
  })
  client.on('error', () => {})
  try {
    await client.connect()
  } catch (error) {
    const failure = error as { authenticationFailed?: boolean; responseText?: string; code?: string; message?: string }
    const detail = failure.authenticationFailed
      ? `IMAP login refused: ${failure.responseText || 'the server refused the user name or password'}`
      : `could not connect to ${access.imap.host}:${access.imap.port} (${failure.code ?? failure.message ?? 'no answer'})`
    throw new ApiError(422, 'connection_failed', detail)
  } finally {
    client.close()
  }
}

class WaitingEngine implements SyncEngineControl {
  start(): void {}
  syncNow(): void {}
  async stop(): Promise<void> {}
  async close(): Promise<void> {}
}

export const imapSide: MailSide = {
  probe: probeImap,
  // Nothing is stored of a mailbox's mail yet, so there is nothing to drop.
  start: () => ({ engine: new WaitingEngine(), operations: null, dropMail: async () => {} }),
}
