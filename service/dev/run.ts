// What the run command starts: the real service over a local Dovecot holding the demo mail, with the
// demo user signed up, confirmed and connected to that mailbox, and the built UI for a browser.
// Everything lives in one data folder (build/run by default): the service's database and key, and
// the mail server's users and mail. The mail is put on the server once per data folder; later starts
// find the server, the user and the mailbox as the last run left them.
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { ConfigError } from '../config.ts'
import { jsonLog, type Log } from '../log.ts'
import { imapSide } from '../mailboxes/imap-side.ts'
import { startService, type RunningService } from '../main.ts'
import { appendMailbox, DEMO_MAILBOX, exportDemoMailbox, specialUseFolders } from './demo-mailbox.ts'
import { startDovecot, STANDARD_FOLDERS, type Dovecot, type DovecotOptions } from './dovecot.ts'
import { serveBuiltUi, type UiServer } from './ui-server.ts'

export interface DemoUser {
  email: string
  password: string
  displayName: string
}

export const DEMO_USER: DemoUser = { email: 'demo@pelimo.test', password: 'pelimo-demo', displayName: 'Alex Morgan' }
const DEVICE = { name: 'Pelimo run command', platform: 'linux' }

interface RunSettings {
  dir: string
  port: number
  uiPort: number
  imapPort: number
  demoPassword: string
}

function portSetting(name: string, fallback: number): number {
  const raw = process.env[name]
  if (raw === undefined || raw === '') return fallback
  const port = Number(raw)
  if (!Number.isInteger(port) || port < 1 || port > 65535) throw new ConfigError(name, `must be a port number, not "${raw}"`)
  return port
}

function runSettings(): RunSettings {
  const port = portSetting('PELIMO_PORT', 8787)
  return {
    dir: resolve(process.env.PELIMO_RUN_DIR || 'build/run'),
    port,
    uiPort: portSetting('PELIMO_UI_PORT', port + 1),
    // Fixed, since the service keeps the mailbox's server settings as it was given them.
    imapPort: portSetting('PELIMO_RUN_IMAP_PORT', 8143),
    demoPassword: process.env.PELIMO_DEMO_PASSWORD || DEMO_USER.password,
  }
}

/** Starts the run's Dovecot in `root`, putting the demo mail on it the first time. */
export async function demoMailServer(root: string, imapPort: number | undefined, password: string, log: Log, watch?: DovecotOptions['watch']): Promise<Dovecot> {
  const seededMark = join(root, 'seeded')
  const foldersFile = join(root, 'special-use.json')
  const seeded = existsSync(seededMark) && existsSync(foldersFile)
  const mailbox = seeded ? null : await exportDemoMailbox(DEMO_MAILBOX)
  const folders = mailbox ? [...STANDARD_FOLDERS.filter((f) => !specialUseFolders(mailbox).some((m) => m.name === f.name)), ...specialUseFolders(mailbox)]
    : (JSON.parse(readFileSync(foldersFile, 'utf8')) as typeof STANDARD_FOLDERS)
  mkdirSync(root, { recursive: true })
  const server = await startDovecot({ root, imapPort, folders, watch })
  try {
    await server.addUser(DEMO_MAILBOX, password)
    if (mailbox) {
      // A seeding cut short leaves part of the mail: start that mailbox again from nothing.
      rmSync(server.maildir(DEMO_MAILBOX), { recursive: true, force: true })
      const count = await appendMailbox(server, DEMO_MAILBOX, password, mailbox)
      writeFileSync(foldersFile, JSON.stringify(folders))
      writeFileSync(seededMark, `${new Date().toISOString()} ${count} messages\n`)
      log.info('run.demo_mail_seeded', { mailbox: DEMO_MAILBOX, messages: count })
    }
  } catch (error) {
    await server.stop()
    throw error
  }
  return server
}

async function call<T>(url: string, method: string, path: string, token: string | null, body?: unknown): Promise<{ status: number; body: T }> {
  const reply = await fetch(`${url}/api/v1${path}`, {
    method,
    headers: { ...(body === undefined ? {} : { 'Content-Type': 'application/json' }), ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  const text = await reply.text()
  return { status: reply.status, body: (text ? JSON.parse(text) : undefined) as T }
}

function expectOk<T>(what: string, reply: { status: number; body: T }): T {
  if (reply.status >= 300) throw new Error(`${what} failed (${reply.status}): ${JSON.stringify(reply.body)}`)
  return reply.body
}

/**
 * Signs the demo user in (signing them up the first time and confirming the address with the code the
 * service mails, which `codes` hands over), and connects the demo mailbox by manual settings unless
 * it is connected already.
 */
export async function demoUserWithMailbox(
  url: string,
  server: Pick<Dovecot, 'host' | 'imapPort'>,
  user: DemoUser,
  mailboxPassword: string,
  codes: ConfirmationCodes,
): Promise<void> {
  // Watched from before the sign-up, which mails the code at once.
  const watch = codes.watch(user.email)
  try {
    await signInConfirmAndConnect(url, server, user, mailboxPassword, watch)
  } finally {
    watch.stop()
  }
}

/** The confirmation codes the service sends to an address, from the moment `watch` is called. */
export interface ConfirmationCodes {
  watch(email: string): { latest(): Promise<string>; stop(): void }
}

async function signInConfirmAndConnect(
  url: string,
  server: Pick<Dovecot, 'host' | 'imapPort'>,
  user: DemoUser,
  mailboxPassword: string,
  codes: { latest(): Promise<string> },
): Promise<void> {
  let session = await call<{ token?: string }>(url, 'POST', '/auth/login', null, { email: user.email, password: user.password, device: DEVICE })
  if (session.status === 401 || session.status === 404) {
    session = await call(url, 'POST', '/auth/signup', null, { email: user.email, password: user.password, displayName: user.displayName, device: DEVICE })
  }
  const token = expectOk('Signing in the demo user', session).token
  if (!token) throw new Error('the service answered the demo sign-in without a token')
  const me = expectOk('Reading the demo user', await call<{ user?: { emailVerified?: boolean } }>(url, 'GET', '/me', token))
  if (me.user?.emailVerified === false) {
    // A sign-up mails the code itself; a user left unconfirmed by an earlier run asks again.
    if (session.status !== 201) expectOk('Asking for a confirmation code', await call(url, 'POST', '/auth/resend-verification', token, {}))
    expectOk('Confirming the demo user', await call(url, 'POST', '/auth/verify-code', token, { code: await codes.latest() }))
  }
  const accounts = expectOk('Listing the demo mailboxes', await call<Array<{ email: string }>>(url, 'GET', '/mail/accounts', token))
  if (!accounts.some((account) => account.email === DEMO_MAILBOX)) {
    const imap = { host: server.host, port: server.imapPort, security: 'none', username: DEMO_MAILBOX }
    expectOk('Connecting the demo mailbox', await call(url, 'POST', '/mail/accounts', token, {
      email: DEMO_MAILBOX, password: mailboxPassword, displayName: 'Northwind', imap, smtp: { ...imap, port: 587 },
    }))
  }
  await call(url, 'POST', '/auth/logout', token, {})
}

/** A log that also hands over the confirmation codes the service writes to it when it has no relay. */
export function logWithCodes(base: Log = jsonLog()): { log: Log; codes: ConfirmationCodes } {
  const watchers = new Set<{ email: string; seen: string[]; wake: (() => void) | null }>()
  const log: Log = {
    ...base,
    info(event, fields = {}) {
      base.info(event, fields)
      if (event !== 'service_mail.unsent') return
      const code = /confirmation code is (\d{6})/.exec(String(fields.message ?? ''))?.[1]
      if (!code) return
      for (const watcher of watchers) {
        if (String(fields.to ?? '') !== watcher.email) continue
        watcher.seen.push(code)
        watcher.wake?.()
      }
    },
  }
  const codes: ConfirmationCodes = {
    watch(email) {
      const watcher = { email, seen: [] as string[], wake: null as (() => void) | null }
      watchers.add(watcher)
      return {
        latest: () =>
          new Promise<string>((resolve, reject) => {
            const done = () => {
              clearTimeout(timer)
              watcher.wake = null
              resolve(watcher.seen.at(-1)!)
            }
            const timer = setTimeout(() => reject(new Error(`no confirmation code for ${email} in the service's log (is PELIMO_SMTP_URL set?)`)), 30_000)
            if (watcher.seen.length) done()
            else watcher.wake = done
          }),
        stop: () => void watchers.delete(watcher),
      }
    },
  }
  return { log, codes }
}

async function main(): Promise<void> {
  const begun = Date.now()
  const settings = runSettings()
  const { log, codes } = logWithCodes()
  const parts: { server?: Dovecot; service?: RunningService; ui?: UiServer } = {}
  let stopping: Promise<void> | null = null
  const stop = (code: number) =>
    (stopping ??= (async () => {
      await parts.ui?.close()
      await parts.service?.close()
      await parts.server?.stop()
      process.exit(code)
    })())
  process.once('SIGINT', () => void stop(0))
  process.once('SIGTERM', () => void stop(0))
  if (process.env.PELIMO_EXIT_WITH_INPUT === '1') {
    process.stdin.once('end', () => void stop(0))
    process.stdin.once('error', () => void stop(0))
    process.stdin.resume()
  }
  try {
    parts.server = await demoMailServer(join(settings.dir, 'mail-server'), settings.imapPort, settings.demoPassword, log)
    parts.service = await startService({ log, mail: imapSide, host: '127.0.0.1', port: settings.port, dataDir: join(settings.dir, 'service') })
    await demoUserWithMailbox(parts.service.url, parts.server, { ...DEMO_USER, password: settings.demoPassword }, settings.demoPassword, codes)
    parts.ui = await serveBuiltUi(settings.uiPort)
  } catch (error) {
    const message = error instanceof ConfigError ? error.message : (error as Error).message
    process.stderr.write(`Pelimo: could not start: ${message}\n`)
    await stop(1)
    return
  }
  if (process.env.PELIMO_READY_FILE) writeFileSync(process.env.PELIMO_READY_FILE, `${parts.service.url}\n`)
  console.log(
    `Pelimo service: ${parts.service.url} (data in ${settings.dir}, ready in ${Date.now() - begun} ms); ` +
      `demo user ${DEMO_USER.email} / ${settings.demoPassword}, mailbox ${DEMO_MAILBOX} on IMAP 127.0.0.1:${settings.imapPort}; ` +
      `web client ${parts.ui.url}/`,
  )
}

const isMain = process.argv[1] !== undefined && resolve(process.argv[1]) === fileURLToPath(import.meta.url)
if (isMain) await main()
