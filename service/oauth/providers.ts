// The OAuth provider table: which providers can connect a mailbox, where their authorisation and token
// endpoints are, the service's client registration with each, and the mail servers the tokens open.
// Read once at start from the JSON file named by PELIMO_OAUTH_PROVIDERS; anything malformed stops the
// start with the member named (never its value: a client secret is a secret even when misplaced).
import { readFileSync } from 'node:fs'
import { OAUTH_PROVIDERS, type OAuthProvider, type ServerSettings } from '../../contract/records.ts'

export interface OAuthServer {
  host: string
  port: number
  security: ServerSettings['security']
}

export interface OAuthProviderEntry {
  key: OAuthProvider
  authorizeUrl: string
  tokenUrl: string
  clientId: string
  /** '' for a public client (PKCE alone) */
  clientSecret: string
  scopes: string[]
  /** added to the authorisation request as they stand (e.g. Google's access_type=offline) */
  authorizeParams: Record<string, string>
  /** the redirect address registered with the provider; '' for <the service's address>/api/v1/oauth/<key>/callback */
  redirectUri: string
  imap: OAuthServer
  smtp: OAuthServer
}

export type OAuthProviderTable = Partial<Record<OAuthProvider, OAuthProviderEntry>>

/** The mailbox's provider key as the client knows it: "outlook" selects Microsoft for re-authorisation. */
export const ACCOUNT_PROVIDER: Record<OAuthProvider, string> = { google: 'gmail', microsoft: 'outlook' }

export class ProviderTableError extends Error {}

const FIELDS = ['authorizeUrl', 'tokenUrl', 'clientId', 'clientSecret', 'scopes', 'authorizeParams', 'redirectUri', 'imap', 'smtp']
const HOST = /^[A-Za-z0-9]([A-Za-z0-9.-]{0,251}[A-Za-z0-9])?$/

type Json = Record<string, unknown>

function isObject(value: unknown): value is Json {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

function endpoint(entry: Json, where: string, name: string): string {
  const value = entry[name]
  let url: URL
  try {
    if (typeof value !== 'string') throw new Error()
    url = new URL(value)
  } catch {
    throw new ProviderTableError(`${where}.${name} must be an https:// address`)
  }
  // Plain HTTP only on loopback: a code or a refresh token must not cross a network in the clear.
  const loopback = ['127.0.0.1', '[::1]', 'localhost'].includes(url.hostname)
  if (url.protocol !== 'https:' && !(url.protocol === 'http:' && loopback)) throw new ProviderTableError(`${where}.${name} must be an https:// address`)
  if (url.username || url.password || url.hash) throw new ProviderTableError(`${where}.${name} must not hold a user, password or fragment`)
  return url.href
}

function server(entry: Json, where: string, name: 'imap' | 'smtp'): OAuthServer {
  const value = entry[name]
  const at = `${where}.${name}`
  if (!isObject(value)) throw new ProviderTableError(`${at} must be an object with host, port and security`)
  for (const key of Object.keys(value)) if (!['host', 'port', 'security'].includes(key)) throw new ProviderTableError(`${at} holds ${key}, which is not a member`)
  const { host, port, security } = value
  if (typeof host !== 'string' || !HOST.test(host)) throw new ProviderTableError(`${at}.host must be a host name`)
  if (typeof port !== 'number' || !Number.isInteger(port) || port < 1 || port > 65535) throw new ProviderTableError(`${at}.port must be a whole number from 1 to 65535`)
  if (security !== 'tls' && security !== 'starttls' && security !== 'none') throw new ProviderTableError(`${at}.security must be "tls", "starttls" or "none"`)
  return { host, port, security }
}

function providerEntry(key: OAuthProvider, value: unknown): OAuthProviderEntry {
  const where = key
  if (!isObject(value)) throw new ProviderTableError(`${where} must be an object with ${FIELDS.join(', ')}`)
  for (const name of Object.keys(value)) if (!FIELDS.includes(name)) throw new ProviderTableError(`${where} holds ${name}, which is not a member`)
  const clientId = value.clientId
  if (typeof clientId !== 'string' || !clientId.trim()) throw new ProviderTableError(`${where}.clientId must be a non-empty string`)
  const clientSecret = value.clientSecret ?? ''
  if (typeof clientSecret !== 'string') throw new ProviderTableError(`${where}.clientSecret must be a string`)
  const scopes = value.scopes
  if (!Array.isArray(scopes) || scopes.length === 0 || !scopes.every((s) => typeof s === 'string' && /^[\x21\x23-\x5b\x5d-\x7e]+$/.test(s))) {
    throw new ProviderTableError(`${where}.scopes must be a non-empty list of scope names`)
  }
  const params = value.authorizeParams ?? {}
  if (!isObject(params) || !Object.values(params).every((v) => typeof v === 'string')) throw new ProviderTableError(`${where}.authorizeParams must be an object of strings`)
  // The flow's own parameters are the service's to set.
  const own = ['client_id', 'redirect_uri', 'response_type', 'scope', 'state', 'code_challenge', 'code_challenge_method']
  const clash = Object.keys(params).find((p) => own.includes(p))
  if (clash) throw new ProviderTableError(`${where}.authorizeParams may not set ${clash}`)
  return {
    key,
    authorizeUrl: endpoint(value, where, 'authorizeUrl'),
    tokenUrl: endpoint(value, where, 'tokenUrl'),
    clientId: clientId.trim(),
    clientSecret,
    scopes: scopes as string[],
    authorizeParams: params as Record<string, string>,
    redirectUri: value.redirectUri === undefined ? '' : endpoint(value, where, 'redirectUri'),
    imap: server(value, where, 'imap'),
    smtp: server(value, where, 'smtp'),
  }
}

/** The table from its JSON text; throws ProviderTableError naming the first wrong member. */
export function parseProviderTable(text: string): OAuthProviderTable {
  let parsed: unknown
  try {
    parsed = JSON.parse(text)
  } catch {
    // The parser's message may quote the text, secrets and all.
    throw new ProviderTableError('names a file that is not JSON')
  }
  if (!isObject(parsed)) throw new ProviderTableError('must hold a JSON object whose members are providers')
  const table: OAuthProviderTable = {}
  for (const [key, value] of Object.entries(parsed)) {
    if (!(OAUTH_PROVIDERS as readonly string[]).includes(key)) throw new ProviderTableError(`holds ${key}, which is not a provider (${OAUTH_PROVIDERS.join(', ')})`)
    table[key as OAuthProvider] = providerEntry(key as OAuthProvider, value)
  }
  return table
}

/** The table from the file; '' names no file and gives an empty table. */
export function readProviderTable(path: string): OAuthProviderTable {
  if (!path) return {}
  let text: string
  try {
    text = readFileSync(path, 'utf8')
  } catch (error) {
    throw new ProviderTableError(`names a file that could not be read (${(error as NodeJS.ErrnoException).code ?? (error as Error).message})`)
  }
  return parseProviderTable(text)
}
