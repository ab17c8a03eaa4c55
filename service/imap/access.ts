// What the engine needs of a mailbox and reports back, and how it opens a connection to one.
import { rootCertificates } from 'node:tls'
import { ImapFlow } from 'imapflow'
import { ApiError } from '../../contract/errors.ts'

export interface MailboxAccess {
  accountId: string
  userId: string
  email: string
  imap: { host: string; port: number; security: 'tls' | 'starttls' | 'none'; username: string }
  /** decrypted, held only in memory, never logged; '' for a mailbox signed in through OAuth */
  password: string
  /** for a mailbox signed in through OAuth: its access tokens */
  oauth?: AccessTokens
}

/** A mailbox's OAuth access tokens; both throw when only the user signing in again can help. */
export interface AccessTokens {
  /** a token good for at least another minute */
  token(): Promise<string>
  /** a new token, after a server refused the last one */
  refresh(): Promise<string>
}

export interface SyncState {
  syncStatus: 'syncing' | 'idle' | 'error'
  syncError?: string
  lastSyncedAt?: number
}

export interface SyncStatusPort {
  syncStatus(accountId: string, state: SyncState): Promise<void>
}

export interface Frame {
  type: string
  data: Record<string, unknown>
}

export interface EventSink {
  publish(userId: string, frame: Frame): Promise<void>
  /** Several frames in their order, logged in one write where the sink can. */
  publishMany?(userId: string, frames: Frame[]): Promise<void>
}

export type Fields = Record<string, unknown>
export interface Log {
  info(event: string, fields?: Fields): void
  warn(event: string, fields?: Fields): void
  error(event: string, fields?: Fields): void
}

const TIMEOUT_MS = 30_000

/** Certificates (PEM) trusted for mail servers besides the system's: the PELIMO_IMAP_CA_FILE setting. */
let extraCertificates = ''

/** Trusts these certificates (PEM, '' for none) for every IMAP connection opened from now on, along
 * with the system's authorities. */
export function trustImapCertificates(pem: string): void {
  extraCertificates = pem
}

/** A new, not yet connected client for a mailbox. IDLE is renewed well before servers drop it at 30 minutes. */
export function imapClient(access: MailboxAccess, options: { qresync?: boolean; timeoutMs?: number } = {}): ImapFlow {
  const timeout = options.timeoutMs ?? TIMEOUT_MS
  const client = new ImapFlow({
    host: access.imap.host,
    port: access.imap.port,
    secure: access.imap.security === 'tls',
    doSTARTTLS: access.imap.security === 'starttls' ? true : access.imap.security === 'none' ? false : undefined,
    auth: access.oauth ? { user: access.imap.username || access.email, accessToken: '' } : { user: access.imap.username || access.email, pass: access.password },
    // Never a certificate that does not verify, for implicit TLS and STARTTLS alike.
    tls: { rejectUnauthorized: true, ...(extraCertificates ? { ca: [...rootCertificates, extraCertificates] } : {}) },
    logger: false,
    connectionTimeout: timeout,
    greetingTimeout: timeout,
    socketTimeout: 5 * 60_000,
    // The engine starts IDLE itself, at once, once a sync is done.
    disableAutoIdle: true,
    maxIdleTime: 25 * 60_000,
    // Where the server offers QRESYNC, expunges arrive as UIDs (VANISHED) and a folder's changes since
    // the last look come in one FETCH.
    qresync: options.qresync ?? false,
  })
  // Failures surface through the commands that meet them; an unhandled 'error' would end the process.
  client.on('error', () => {})
  if (access.oauth) signInWithTokens(client, access.oauth)
  return client
}

/** The token is fetched when the login comes (renewed first when it is about to expire), and a refused
 * token is renewed and tried once more on the same connection, so an expiry the service did not
 * foresee never shows. ImapFlow reads `options.auth` at that moment and chooses OAUTHBEARER or
 * XOAUTH2 from the server's capabilities. */
function signInWithTokens(client: ImapFlow, tokens: AccessTokens): void {
  const flow = client as unknown as { authenticate(): Promise<boolean> }
  const authenticate = flow.authenticate.bind(client)
  const auth = client.options.auth as { user: string; accessToken: string }
  flow.authenticate = async () => {
    auth.accessToken = await tokens.token()
    try {
      return await authenticate()
    } catch (error) {
      if (!(error as { authenticationFailed?: boolean }).authenticationFailed) throw error
      auth.accessToken = await tokens.refresh()
      return authenticate()
    }
  }
}

/** The server's own words for a failed connection or login. */
export function failureText(error: unknown, access: MailboxAccess): string {
  const failure = error as { authenticationFailed?: boolean; reauthorise?: boolean; responseText?: string; code?: string; message?: string }
  // The provider withdrew the grant: the user signs in again (the client offers it for this text's state).
  if (failure.reauthorise) return failure.message ?? 'Sign in to this mailbox again'
  if (failure.authenticationFailed) return `IMAP login refused: ${failure.responseText || 'the server refused the user name or password'}`
  if (failure.responseText) return failure.responseText
  if (failure.code && /CERT|SELF_SIGNED|UNABLE_TO_VERIFY|UNABLE_TO_GET_ISSUER/.test(failure.code)) {
    return `the certificate of ${access.imap.host}:${access.imap.port} is not trusted (${failure.code})`
  }
  return `could not connect to ${access.imap.host}:${access.imap.port} (${failure.code ?? failure.message ?? 'no answer'})`
}

/** Checks that the server can be reached and accepts the login; otherwise ApiError(422, 'connection_failed'). */
export async function probeImap(access: MailboxAccess): Promise<void> {
  const client = imapClient(access, { timeoutMs: 15_000 })
  try {
    await client.connect()
  } catch (error) {
    throw new ApiError(422, 'connection_failed', failureText(error, access))
  } finally {
    client.close()
  }
}
