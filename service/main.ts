// The Pelimo service: the API under /api/v1 and the WebSocket at /api/v1/ws, over real mailboxes, with
// everything kept in SQLite in the data folder.
import { createReadStream } from 'node:fs'
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http'
import { Agent } from 'node:https'
import { resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { ConfigError, readSettings, type ServiceSettings } from './config.ts'
import { trustImapCertificates } from './imap/access.ts'
import { keyFromDataDir } from './crypto.ts'
import { LoggedEventSink } from './events.ts'
import { allowedOrigin, corsHeaders, errorReply, json, Request, Router, send, type Reply } from '../contract/http.ts'
import { Realtime, withRequestFrames } from '../contract/realtime.ts'
import { apiRoutes } from '../contract/routes/index.ts'
import { AdminConsole } from './admin/console.ts'
import { SqliteAdminStore } from './storage/admin.ts'
import { ServiceBackend, type MailOperations, type SendOperations } from './backend.ts'
import { jsonLog, type Log } from './log.ts'
import { createAutoconfig, publicLookup } from './mailboxes/autoconfig.ts'
import { Mailboxes } from './mailboxes/mailboxes.ts'
import { OAuthFlow } from './oauth/flow.ts'
import { oauthPageRoutes } from './oauth/routes.ts'
import type { ProbeImap, SyncEngineControl, SyncStatusPort } from './mailboxes/ports.ts'
import { SqliteAccountStore } from './storage/accounts.ts'
import { Database } from './storage/database.ts'
import { SqliteEventLog } from './storage/events.ts'
import { SqliteUserStore } from './storage/users.ts'
import { createMailer } from './users/mailer.ts'
import { Push } from './push/push.ts'
import { WebPushSender, type PushTransport } from './push/sender.ts'
import { dataDirVapidKeys } from './push/vapid.ts'
import { SqlitePushStore } from './storage/push.ts'
import { UpdateFolder } from './updates/folder.ts'
import { Users } from './users/users.ts'
import type { EventSink } from './events.ts'

/** The IMAP side, given the pieces it reports to. */
export interface MailSide {
  probe: ProbeImap
  /** Builds the mail side over the service's database once, at start. */
  start(deps: MailSideDeps): MailSideParts
}

export interface MailSideDeps {
  database: Database
  events: EventSink
  status: SyncStatusPort
  log: Log
  /** the addresses of a user's own mailboxes (left out of contact suggestions) */
  ownAddresses: (userId: string) => Promise<string[]>
  /** a user's mailbox with its password opened, for sending */
  submission: Mailboxes['submission']
}

export interface MailSideParts {
  engine: SyncEngineControl
  /** the contract's mail operations over what the engine stored; null while reading mail is not offered */
  operations: MailOperations | null
  /** sending through the mailbox's SMTP server; absent while sending is not offered */
  sending?: SendOperations | null
  /** forgets everything stored of a mailbox that is being removed (its engine already stopped) */
  dropMail(accountId: string): Promise<void>
}

export interface StartOptions extends Partial<ServiceSettings> {
  log?: Log
  mail?: MailSide
  /** for tests only: how web push requests go out (by default to public addresses alone) */
  pushTransport?: PushTransport
}

export interface RunningService {
  url: string
  settings: ServiceSettings
  close: () => Promise<void>
}

/** Where the desktop updater downloads a package from the folder on offer. */
const PACKAGE_PATH = /^\/api\/v1\/updates\/packages\/([^/]+)$/

/** Changes older than this are dropped from the event log at start: a client away that long reloads. */
const EVENT_LOG_DAYS = 14

export async function startService(options: StartOptions = {}): Promise<RunningService> {
  const { log = jsonLog(), mail, pushTransport, ...overrides } = options
  const settings: ServiceSettings = { ...readSettings(), ...overrides }
  if (!mail) throw new ConfigError('mail', 'side missing: the service needs the IMAP probe and engine')
  trustImapCertificates(settings.imapCa)
  const database = Database.open(settings.dataDir)
  let key = settings.encryptionKey
  if (!key) {
    const made = keyFromDataDir(settings.dataDir)
    key = made.key
    if (made.created) log.warn('service.key_created', { file: made.file, note: 'Mailbox passwords are sealed with this file: keep it with the database and back both up' })
  }
  const userStore = new SqliteUserStore(database)
  const accountStore = new SqliteAccountStore(database)
  const eventLog = new SqliteEventLog(database)
  await eventLog.prune(Date.now() - EVENT_LOG_DAYS * 24 * 3600_000)
  const sink = new LoggedEventSink(eventLog, log)
  const mailer = createMailer(settings.smtpUrl, settings.mailFrom, log)
  if (mailer.mode === 'log') log.warn('service_mail.no_relay', { note: 'PELIMO_SMTP_URL is not set: confirmation codes and reset links are written to this log instead of being mailed' })

  let origin = settings.publicOrigin
  /** the address the service listens on, once it does */
  let serviceUrl = ''
  let realtime: Realtime | null = null
  let parts: MailSideParts | null = null
  const mailboxes: Mailboxes = new Mailboxes({
    store: accountStore,
    audit: eventLog,
    events: sink,
    log,
    key,
    probe: mail.probe,
    engine: () => parts!.engine,
    dropMail: (accountId) => parts!.dropMail(accountId),
    autoconfig: createAutoconfig({ dnsServers: settings.autoconfigDns, httpBase: settings.autoconfigBase || undefined }),
    oauthProviders: settings.oauthProviders,
  })
  const oauth = new OAuthFlow({
    providers: settings.oauthProviders,
    serviceOrigin: () => serviceUrl,
    clientOrigin: () => origin,
    probe: mail.probe,
    connect: (userId, connection) => mailboxes.connectOAuth(userId, connection),
    refusal: (userId, email) => mailboxes.oauthRefusal(userId, email),
    log,
  })
  parts = mail.start({
    database,
    events: sink,
    status: mailboxes,
    log,
    submission: (user, accountId) => mailboxes.submission(user, accountId),
    ownAddresses: async (userId) => (await accountStore.userAccounts(userId)).map((a) => a.email),
  })
  const engine = parts.engine
  const users = new Users({
    store: userStore,
    audit: eventLog,
    events: sink,
    mailer,
    log,
    options: { origin: () => origin, emailVerification: settings.emailVerification, verificationCooldownMs: settings.verificationCooldownSeconds * 1000 },
    dropMailboxes: (user) => mailboxes.dropAll(user),
    sessionsEnded: (ids) => realtime?.closeSessions(ids),
  })
  const pushStore = new SqlitePushStore(database)
  const admin = new AdminConsole({ admin: new SqliteAdminStore(database), users: userStore, accounts: accountStore, audit: eventLog, events: sink,
    pushDevices: (userId) => pushStore.userDevices(userId), engine: () => engine, log, mailboxAccess: (account) => mailboxes.storedAccess(account),
    adminEmails: settings.adminEmails, emailVerification: settings.emailVerification })
  await admin.grantConfigured()
  const vapidKeys = settings.vapidKeys ?? dataDirVapidKeys(settings.dataDir)
  const transport = pushTransport ?? { agent: new Agent({ keepAlive: true, lookup: publicLookup }), anyAddress: false }
  const push = new Push({ store: pushStore, users: userStore, log, sender: new WebPushSender(vapidKeys, settings.vapidSubject, transport) })
  const updates = settings.updatesDir && settings.updatePublicKey ? new UpdateFolder(settings.updatesDir, settings.updatePublicKey, log) : null
  const packageUrl = (file: string) => `${origin}/api/v1/updates/packages/${encodeURIComponent(file)}`
  const backend = new ServiceBackend(users, mailboxes, parts.operations, settings.emailVerification, parts.sending ?? null, admin, oauth, push, updates, packageUrl)
  realtime = new Realtime((token) => users.authenticate(token))
  sink.deliverTo((userId, frame) => {
    const newMail = frame.type === 'message.new'
    realtime!.publish(userId, { type: frame.type, data: frame.data }, newMail ? (taken) => void push.newMail(userId, frame.data, taken)
      .catch((error) => log.error('push.failed', { userId, reason: (error as Error).message })) : undefined)
  })
  const api = apiRoutes(new Router(), backend, { vapidPublicKey: vapidKeys.publicKey })
  oauthPageRoutes(api, oauth)

  async function route(req: IncomingMessage, url: URL, path: string): Promise<Reply> {
    const found = api.match(req.method ?? 'GET', path)
    if (found === null) return json({ error: { code: 'not_found', message: `No such operation: ${req.method} ${path}` } }, 404)
    if (found === 'method') return json({ error: { code: 'method_not_allowed', message: `${req.method} is not allowed on ${path}` } }, 405)
    try {
      return await found.handler(new Request(req, url, path, found.params, backend))
    } catch (error) {
      return errorReply(error, (unexpected) => log.error('request.failed', { method: req.method, path, reason: unexpected instanceof Error ? unexpected.stack ?? unexpected.message : String(unexpected) }))
    }
  }

  async function handleApi(req: IncomingMessage, res: ServerResponse, url: URL, cors: Record<string, string>): Promise<void> {
    const { result: reply } = await withRequestFrames(res, () => route(req, url, url.pathname.slice('/api/v1'.length) || '/'))
    send(res, { ...reply, headers: { ...cors, ...reply.headers } })
  }

  /** An update package on offer, read from the folder as it is sent. */
  async function sendPackage(res: ServerResponse, encoded: string, headOnly: boolean, cors: Record<string, string>): Promise<void> {
    let file = ''
    try {
      file = decodeURIComponent(encoded)
    } catch {
      file = ''
    }
    const found = file ? await updates?.package(file) : null
    if (!found) return send(res, json({ error: { code: 'not_found', message: 'No such update package' } }, 404))
    res.writeHead(200, { ...cors, 'Content-Type': 'application/octet-stream', 'Content-Length': String(found.size), 'Cache-Control': 'no-cache' })
    if (headOnly || found.size === 0) return void res.end()
    // No more than was checked, should the file have grown since.
    const stream = createReadStream(found.path, { end: found.size - 1 })
    stream.on('error', () => res.destroy())
    stream.pipe(res)
  }

  const server = createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://localhost')
    const cors = corsHeaders(allowedOrigin(req.headers.origin, settings.allowedOrigins))
    const isApi = url.pathname === '/api/v1' || url.pathname.startsWith('/api/v1/')
    if (isApi && req.method === 'OPTIONS') {
      res.writeHead(204, cors)
      res.end()
      return
    }
    const file = req.method === 'GET' || req.method === 'HEAD' ? PACKAGE_PATH.exec(url.pathname) : null
    if (file) {
      void sendPackage(res, file[1]!, req.method === 'HEAD', cors).catch((error) => {
        log.error('update.download_failed', { reason: (error as Error).message })
        if (!res.headersSent) send(res, json({ error: { code: 'internal', message: 'The package could not be read' } }, 500))
        else res.destroy()
      })
      return
    }
    if (!isApi) {
      send(res, json({ error: { code: 'not_found', message: 'Nothing here: the service answers under /api/v1' } }, 404))
      return
    }
    void handleApi(req, res, url, cors).catch((error) => send(res, errorReply(error, (e) => log.error('request.failed', { reason: String(e) }))))
  })

  server.on('upgrade', (req, socket, head) => {
    const url = new URL(req.url ?? '/', 'http://localhost')
    const from = req.headers.origin
    // Browsers always send an Origin; other pages may not open a channel to the service.
    if (url.pathname !== '/api/v1/ws' || (from !== undefined && !allowedOrigin(from, settings.allowedOrigins))) {
      socket.end('HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n')
      return
    }
    realtime!.upgrade(req, socket, head)
  })

  try {
    await new Promise<void>((done, reject) => {
      server.once('error', reject)
      server.listen(settings.port, settings.host, () => done())
    })
  } catch (error) {
    await engine.close()
    realtime.close()
    database.close()
    throw error
  }
  const address = server.address()
  const port = typeof address === 'object' && address ? address.port : settings.port
  // A wildcard address is not somewhere a browser can go: links and the printed address use loopback.
  const reachable = settings.host === '0.0.0.0' ? '127.0.0.1' : settings.host === '::' ? '::1' : settings.host
  const host = reachable.includes(':') ? `[${reachable}]` : reachable
  const url = `http://${host}:${port}`
  origin = settings.publicOrigin || url
  serviceUrl = url
  const started = await mailboxes.startAll()
  log.info('service.started', { url, dataDir: settings.dataDir, mailboxes: started, emailVerification: settings.emailVerification })

  let closing: Promise<void> | null = null
  return {
    url,
    settings,
    close: () =>
      (closing ??= (async () => {
        realtime!.close()
        server.closeAllConnections()
        await new Promise<void>((done) => server.close(() => done()))
        await engine.close()
        mailer.close()
        if (!pushTransport) transport.agent.destroy()
        database.close()
      })()),
  }
}

const isMain = process.argv[1] !== undefined && resolve(process.argv[1]) === fileURLToPath(import.meta.url)
if (isMain) {
  const log = jsonLog()
  const begun = Date.now()
  let service: RunningService
  try {
    const { imapSide } = await import('./mailboxes/imap-side.ts')
    service = await startService({ log, mail: imapSide })
  } catch (error) {
    // A wrong setting is named; nothing else of the settings is repeated, as some are secrets.
    const message = error instanceof ConfigError ? error.message : `could not start: ${(error as Error).message}`
    process.stderr.write(`Pelimo service: ${message}\n`)
    process.exit(1)
  }
  console.log(`Pelimo service: ${service.url} (data in ${service.settings.dataDir}, ready in ${Date.now() - begun} ms)`)
  const stop = () => void service.close().then(() => process.exit(0))
  process.once('SIGINT', stop)
  process.once('SIGTERM', stop)
  // A test run hands the service the write end of a pipe as its input: when the run's process ends
  // in any way, the pipe closes and the service goes with it instead of holding the port.
  if (process.env.PELIMO_EXIT_WITH_INPUT === '1') {
    process.stdin.once('end', stop)
    process.stdin.once('error', stop)
    process.stdin.resume()
  }
}
