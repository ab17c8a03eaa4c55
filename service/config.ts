// The service's settings: from the environment (the same names and meaning as the local stand-in's),
// optionally from a JSON settings file named by PELIMO_CONFIG whose members are those same names; the
// environment wins. Every value is checked at start, and a wrong one is named in the error.
import { readFileSync } from 'node:fs'
import { homedir } from 'node:os'
import { join, resolve } from 'node:path'
import { parseKey } from './crypto.ts'
import { vapidKeys, type VapidKeys } from './push/vapid.ts'
import { readPublicKey, type PublicKey } from './updates/minisign.ts'
import { ProviderTableError, readProviderTable, type OAuthProviderTable } from './oauth/providers.ts'

export interface ServiceSettings {
  host: string
  /** 0 picks a free port */
  port: number
  /** origins besides loopback pages that may call the service from a browser */
  allowedOrigins: string[]
  /** origin put into the links of the service's e-mails; by default the address the service listens on */
  publicOrigin: string
  emailVerification: boolean
  verificationCooldownSeconds: number
  /** where the database and the generated key live */
  dataDir: string
  /** the service key for mailbox credentials; null: the key file in the data folder */
  encryptionKey: Buffer | null
  /** the relay for the service's own mail (smtp:// or smtps://); '' writes that mail to the log */
  smtpUrl: string
  /** the From of the service's own mail */
  mailFrom: string
  /** DNS servers asked for a mail domain's SRV records ("address" or "address:port"); empty: the system's */
  autoconfigDns: string[]
  /** for tests only: mail settings files are fetched from `<base>/<host>/…` (loopback allowed) instead of https://<host>/… */
  autoconfigBase: string
  /** operators of the console by address (lower-cased); they are marked so once signed up and confirmed */
  adminEmails: string[]
  /** the web push key pair; null: the one made into the data folder */
  vapidKeys: VapidKeys | null
  /** who the push services may contact about this service's pushes: a mailto: or https: address */
  vapidSubject: string
  /** the folder of signed desktop update packages; '' offers no update */
  updatesDir: string
  /** the minisign public key the desktop builds check packages with */
  updatePublicKey: PublicKey | null
  /** certificates (PEM) trusted for IMAP servers besides the system's, read from PELIMO_IMAP_CA_FILE; '' for none */
  imapCa: string
  /** the OAuth providers that can connect a mailbox (oauth/providers.ts); empty: none */
  oauthProviders: OAuthProviderTable
}

export class ConfigError extends Error {
  constructor(readonly setting: string, problem: string) {
    super(`${setting} ${problem}`)
  }
}

/** The desktop shell's page origin (its custom URI scheme). */
export const SHELL_ORIGIN = 'app://pelimo'

type Source = Record<string, string | undefined>

/** The settings a settings file may hold. */
const SETTINGS = ['PELIMO_HOST', 'PELIMO_PORT', 'PELIMO_ALLOWED_ORIGINS', 'PELIMO_PUBLIC_ORIGIN', 'PELIMO_EMAIL_VERIFICATION',
  'PELIMO_VERIFICATION_COOLDOWN', 'PELIMO_DATA_DIR', 'PELIMO_ENCRYPTION_KEY', 'PELIMO_SMTP_URL', 'PELIMO_MAIL_FROM', 'PELIMO_AUTOCONFIG_DNS', 'PELIMO_AUTOCONFIG_BASE',
  'PELIMO_ADMIN_EMAILS', 'PELIMO_VAPID_PUBLIC_KEY', 'PELIMO_VAPID_PRIVATE_KEY', 'PELIMO_VAPID_SUBJECT', 'PELIMO_UPDATES_DIR', 'PELIMO_UPDATE_PUBKEY',
  'PELIMO_OAUTH_PROVIDERS', 'PELIMO_IMAP_CA_FILE']

function fileSettings(env: Source): Source {
  const path = env.PELIMO_CONFIG
  if (!path) return {}
  let parsed: unknown
  try {
    parsed = JSON.parse(readFileSync(path, 'utf8'))
  } catch (error) {
    throw new ConfigError('PELIMO_CONFIG', `names a file that could not be read as JSON (${(error as Error).message})`)
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) throw new ConfigError('PELIMO_CONFIG', 'must name a file holding a JSON object')
  const out: Source = {}
  for (const [name, value] of Object.entries(parsed)) {
    if (!SETTINGS.includes(name)) throw new ConfigError('PELIMO_CONFIG', `holds ${name}, which is not a setting`)
    if (typeof value !== 'string' && typeof value !== 'number' && typeof value !== 'boolean') {
      throw new ConfigError(name, 'must be a string, number or boolean in the settings file')
    }
    out[name] = typeof value === 'boolean' ? (value ? '1' : '0') : String(value)
  }
  return out
}

function whole(source: Source, name: string, fallback: number, max: number): number {
  const value = source[name]
  if (value === undefined || value === '') return fallback
  const parsed = Number(value)
  if (!Number.isInteger(parsed) || parsed < 0 || parsed > max) throw new ConfigError(name, `must be a whole number from 0 to ${max}, not "${value}"`)
  return parsed
}

function yesNo(source: Source, name: string, fallback: boolean): boolean {
  const value = source[name]
  if (value === undefined || value === '') return fallback
  if (['1', 'true', 'yes'].includes(value.toLowerCase())) return true
  if (['0', 'false', 'no'].includes(value.toLowerCase())) return false
  throw new ConfigError(name, `must be 1 or 0, not "${value}"`)
}

function origin(value: string, name: string): string {
  let url: URL
  try {
    url = new URL(value)
  } catch {
    throw new ConfigError(name, `must be an origin such as https://mail.example.org, not "${value}"`)
  }
  const own = url.origin === 'null' ? `${url.protocol}//${url.host}` : url.origin
  if (url.pathname.replace(/\/+$/, '') !== '' || url.search || url.hash) throw new ConfigError(name, `must be an origin without a path, not "${value}"`)
  return own
}

/** The addresses a PELIMO_ADMIN_EMAILS value names: separated by commas or spaces, compared lower-cased. */
export function adminEmails(value: string | undefined): string[] {
  return [...new Set((value ?? '').split(/[\s,]+/).map((e) => e.trim().toLowerCase()).filter(Boolean))]
}

/** The certificates of a PEM file, checked to be there at start. */
function certificates(path: string | undefined, name: string): string {
  if (!path) return ''
  let text: string
  try {
    text = readFileSync(path, 'utf8')
  } catch (error) {
    throw new ConfigError(name, `names a file that could not be read (${(error as NodeJS.ErrnoException).code ?? (error as Error).message})`)
  }
  const found = text.match(/-----BEGIN CERTIFICATE-----[\s\S]+?-----END CERTIFICATE-----/g)
  if (!found) throw new ConfigError(name, 'must name a file of PEM certificates ("-----BEGIN CERTIFICATE-----")')
  return found.join('\n') + '\n'
}

function defaultDataDir(env: Source): string {
  const base = env.XDG_DATA_HOME || join(homedir(), '.local', 'share')
  return join(base, 'pelimo-service')
}

export function readSettings(env: Source = process.env): ServiceSettings {
  const source: Source = { ...fileSettings(env), ...Object.fromEntries(Object.entries(env).filter(([, v]) => v !== undefined)) }
  const host = source.PELIMO_HOST || '127.0.0.1'
  if (!/^[A-Za-z0-9.:-]+$/.test(host)) throw new ConfigError('PELIMO_HOST', `must be a host name or address, not "${host}"`)
  const allowedOrigins = (source.PELIMO_ALLOWED_ORIGINS ?? SHELL_ORIGIN).split(',').map((o) => o.trim()).filter(Boolean)
    .map((o) => (o === SHELL_ORIGIN ? o : origin(o, 'PELIMO_ALLOWED_ORIGINS')))
  const publicOrigin = source.PELIMO_PUBLIC_ORIGIN ? origin(source.PELIMO_PUBLIC_ORIGIN.replace(/\/+$/, ''), 'PELIMO_PUBLIC_ORIGIN') : ''
  let encryptionKey: Buffer | null = null
  if (source.PELIMO_ENCRYPTION_KEY) {
    encryptionKey = parseKey(source.PELIMO_ENCRYPTION_KEY)
    // The value itself is never repeated: it is a secret even when malformed.
    if (!encryptionKey) throw new ConfigError('PELIMO_ENCRYPTION_KEY', 'must be 32 bytes written as 64 hex digits or as base64')
  }
  const smtpUrl = source.PELIMO_SMTP_URL ?? ''
  if (smtpUrl) {
    let protocol = ''
    try {
      protocol = new URL(smtpUrl).protocol
    } catch {
      protocol = ''
    }
    if (protocol !== 'smtp:' && protocol !== 'smtps:') throw new ConfigError('PELIMO_SMTP_URL', 'must be an smtp:// or smtps:// address')
  }
  const mailFrom = source.PELIMO_MAIL_FROM || 'Pelimo <no-reply@localhost>'
  if (!/@/.test(mailFrom)) throw new ConfigError('PELIMO_MAIL_FROM', `must hold an e-mail address, not "${mailFrom}"`)
  const autoconfigDns = (source.PELIMO_AUTOCONFIG_DNS ?? '').split(',').map((s) => s.trim()).filter(Boolean)
  for (const server of autoconfigDns) {
    if (!/^(\d{1,3}(\.\d{1,3}){3}(:\d{1,5})?|\[?[0-9A-Fa-f:]+\]?(:\d{1,5})?)$/.test(server)) throw new ConfigError('PELIMO_AUTOCONFIG_DNS', `must list DNS server addresses, not "${server}"`)
  }
  const autoconfigBase = source.PELIMO_AUTOCONFIG_BASE ? origin(source.PELIMO_AUTOCONFIG_BASE, 'PELIMO_AUTOCONFIG_BASE') : ''
  const admins = adminEmails(source.PELIMO_ADMIN_EMAILS)
  for (const email of admins) if (!/^[^@\s]+@[^@\s]+$/.test(email)) throw new ConfigError('PELIMO_ADMIN_EMAILS', `must list e-mail addresses, not "${email}"`)
  let keys: VapidKeys | null = null
  if (source.PELIMO_VAPID_PRIVATE_KEY) {
    // Neither key is repeated: the private one is a secret even when malformed.
    keys = vapidKeys(source.PELIMO_VAPID_PRIVATE_KEY)
    if (!keys) throw new ConfigError('PELIMO_VAPID_PRIVATE_KEY', 'must be a P-256 private key: 32 bytes in base64url, as `web-push generate-vapid-keys` prints it')
    if (source.PELIMO_VAPID_PUBLIC_KEY && source.PELIMO_VAPID_PUBLIC_KEY !== keys.publicKey) {
      throw new ConfigError('PELIMO_VAPID_PUBLIC_KEY', 'is not the public half of PELIMO_VAPID_PRIVATE_KEY (it may be left out: it follows from the private key)')
    }
  } else if (source.PELIMO_VAPID_PUBLIC_KEY) {
    throw new ConfigError('PELIMO_VAPID_PUBLIC_KEY', 'is set without PELIMO_VAPID_PRIVATE_KEY')
  }
  const vapidSubject = source.PELIMO_VAPID_SUBJECT || `mailto:${/<([^<>]+)>\s*$/.exec(mailFrom)?.[1] ?? mailFrom.trim()}`
  if (!/^(mailto:[^@\s]+@[^@\s]+|https:\/\/\S+)$/.test(vapidSubject)) throw new ConfigError('PELIMO_VAPID_SUBJECT', `must be a mailto: or https: address, not "${vapidSubject}"`)
  const updatesDir = source.PELIMO_UPDATES_DIR ? resolve(source.PELIMO_UPDATES_DIR) : ''
  let updatePublicKey: PublicKey | null = null
  if (source.PELIMO_UPDATE_PUBKEY) {
    updatePublicKey = readPublicKey(source.PELIMO_UPDATE_PUBKEY)
    if (!updatePublicKey) throw new ConfigError('PELIMO_UPDATE_PUBKEY', 'must be a minisign public key file, base64-encoded (as the desktop build takes it)')
  }
  if (updatesDir && !updatePublicKey) throw new ConfigError('PELIMO_UPDATES_DIR', 'needs PELIMO_UPDATE_PUBKEY, the key the packages are checked against')
  let oauthProviders: OAuthProviderTable
  try {
    oauthProviders = readProviderTable(source.PELIMO_OAUTH_PROVIDERS ?? '')
  } catch (error) {
    if (error instanceof ProviderTableError) throw new ConfigError('PELIMO_OAUTH_PROVIDERS', error.message)
    throw error
  }
  return {
    host,
    port: whole(source, 'PELIMO_PORT', 8787, 65535),
    allowedOrigins,
    publicOrigin,
    emailVerification: yesNo(source, 'PELIMO_EMAIL_VERIFICATION', true),
    verificationCooldownSeconds: whole(source, 'PELIMO_VERIFICATION_COOLDOWN', 60, 86_400),
    dataDir: resolve(source.PELIMO_DATA_DIR || defaultDataDir(source)),
    encryptionKey,
    smtpUrl,
    mailFrom,
    autoconfigDns,
    autoconfigBase,
    adminEmails: admins,
    vapidKeys: keys,
    vapidSubject,
    updatesDir,
    updatePublicKey,
    oauthProviders,
    imapCa: certificates(source.PELIMO_IMAP_CA_FILE, 'PELIMO_IMAP_CA_FILE'),
  }
}
