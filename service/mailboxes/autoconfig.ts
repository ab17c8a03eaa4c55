// Looking a mailbox's IMAP and SMTP settings up from its address: the domain's own settings file, the
// well-known location, DNS SRV records, then the table of large providers. Every source has a short
// time limit and a cap on what is read; the domain is checked before anything is looked up, and the
// settings files are fetched only from public addresses.
import { promises as dnsPromises, lookup as dnsLookup, type LookupAddress } from 'node:dns'
import { get as httpGet, type IncomingMessage } from 'node:http'
import { get as httpsGet } from 'node:https'
import { BlockList, isIP } from 'node:net'
import { domainToASCII } from 'node:url'
import { XMLParser, XMLValidator } from 'fast-xml-parser'
import { ApiError } from '../../contract/errors.ts'
import { isEmail } from '../../contract/body.ts'
import type { ServerSettings } from '../../contract/records.ts'
import { knownProvider, NO_IMAP_DOMAINS, providerTableReply, type AutoconfigReply } from '../../contract/providers.ts'

export type { AutoconfigReply }

export interface AutoconfigOptions {
  /** DNS servers asked for SRV records ("address" or "address:port"); empty: the system's */
  dnsServers?: string[]
  /** for tests only: settings files are fetched from `<base>/<host><path>` instead of `https://<host><path>`,
   * and loopback is then allowed */
  httpBase?: string
  /** time limit of each source */
  timeoutMs?: number
  /** the most a settings file may hold */
  maxBytes?: number
}

type Security = ServerSettings['security']
const SECURITY: Record<string, Security> = { SSL: 'tls', STARTTLS: 'starttls', plain: 'none' }
const MAX_REDIRECTS = 3
const HOST = /^(?=.{1,253}$)([a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?)(\.[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?)*$/
/** Names that never lead to a public mail server. */
const SPECIAL = /(^|\.)(localhost|local|internal|onion|arpa|invalid|home)$/
/** Names reserved for testing: looked up only with the tests' own base. */
const TESTING = /(^|\.)(test|example)$/

const notFoundFor = (domain: string) => new ApiError(422, 'autoconfig_failed', `No mail server settings were found for ${domain}`)

/** The address's domain in ASCII, or null when it is not a public domain name. */
export function mailDomain(email: string, testing = false): string | null {
  const raw = email.slice(email.lastIndexOf('@') + 1).trim().toLowerCase().replace(/\.$/, '')
  const ascii = domainToASCII(raw)
  if (!ascii || !HOST.test(ascii) || isIP(ascii) || !ascii.includes('.')) return null
  const top = ascii.slice(ascii.lastIndexOf('.') + 1)
  if (/^\d+$/.test(top) || SPECIAL.test(ascii) || (!testing && TESTING.test(ascii))) return null
  return ascii
}

const PRIVATE = new BlockList()
for (const [net, bits] of [['0.0.0.0', 8], ['10.0.0.0', 8], ['100.64.0.0', 10], ['127.0.0.0', 8], ['169.254.0.0', 16], ['172.16.0.0', 12],
  ['192.0.0.0', 24], ['192.0.2.0', 24], ['192.168.0.0', 16], ['198.18.0.0', 15], ['198.51.100.0', 24], ['203.0.113.0', 24], ['224.0.0.0', 3]] as const) {
  PRIVATE.addSubnet(net, bits, 'ipv4')
}
for (const [net, bits] of [['::', 127], ['fc00::', 7], ['fe80::', 10], ['ff00::', 8], ['2001:db8::', 32]] as const) {
  PRIVATE.addSubnet(net, bits, 'ipv6')
}

export function isPublicAddress(address: string): boolean {
  // An IPv4 address written as IPv6 is judged as IPv4.
  const mapped = /^::ffff:(\d+\.\d+\.\d+\.\d+)$/i.exec(address)
  if (mapped) return isPublicAddress(mapped[1]!)
  const family = isIP(address)
  if (family === 0) return false
  return !PRIVATE.check(address, family === 4 ? 'ipv4' : 'ipv6')
}

type LookupCallback = (error: NodeJS.ErrnoException | null, address: string | LookupAddress[], family?: number) => void

/** Resolves like the system does, but refuses a name with any private or loopback address. */
export function publicLookup(hostname: string, options: { all?: boolean }, callback: LookupCallback): void {
  dnsLookup(hostname, { all: true }, (error, addresses) => {
    if (error) return callback(error, [])
    if (addresses.length === 0 || addresses.some((a) => !isPublicAddress(a.address))) {
      const refused: NodeJS.ErrnoException = new Error(`${hostname} does not resolve to a public address`)
      refused.code = 'EREFUSED'
      return callback(refused, [])
    }
    if (options.all) callback(null, addresses)
    else callback(null, addresses[0]!.address, addresses[0]!.family)
  })
}

interface Fetcher {
  url(host: string, path: string): URL
  /** the host a redirect target stands for, or null when it may not be followed */
  hostOf(url: URL): string | null
  request(url: URL, signal: AbortSignal, maxBytes: number): Promise<{ status: number; location: string | null; body: string }>
}

function fetcher(base: string | undefined): Fetcher {
  const read = (url: URL, signal: AbortSignal, maxBytes: number, get: typeof httpGet, lookup?: typeof publicLookup) =>
    new Promise<{ status: number; location: string | null; body: string }>((resolve, reject) => {
      const req = get(url, { signal, lookup: lookup as never, headers: { Accept: 'application/xml, text/xml' } }, (res: IncomingMessage) => {
        const status = res.statusCode ?? 0
        const location = typeof res.headers.location === 'string' ? res.headers.location : null
        if (status !== 200) {
          res.resume()
          return resolve({ status, location, body: '' })
        }
        if (Number(res.headers['content-length'] ?? 0) > maxBytes) {
          req.destroy()
          return reject(new Error('too large'))
        }
        const chunks: Buffer[] = []
        let size = 0
        res.on('data', (chunk: Buffer) => {
          size += chunk.length
          if (size > maxBytes) {
            req.destroy()
            reject(new Error('too large'))
            return
          }
          chunks.push(chunk)
        })
        res.on('end', () => resolve({ status, location, body: Buffer.concat(chunks).toString('utf8') }))
        res.on('error', reject)
      })
      req.on('error', reject)
    })
  if (base) {
    const root = new URL(base)
    return {
      url: (host, path) => new URL(`${root.origin}/${host}${path}`),
      hostOf: (url) => (url.origin === root.origin ? url.pathname.split('/')[1] ?? null : null),
      request: (url, signal, maxBytes) => read(url, signal, maxBytes, url.protocol === 'https:' ? (httpsGet as typeof httpGet) : httpGet),
    }
  }
  return {
    url: (host, path) => new URL(`https://${host}${path}`),
    hostOf: (url) => (url.protocol === 'https:' && !url.port ? url.hostname : null),
    request: (url, signal, maxBytes) => read(url, signal, maxBytes, httpsGet as typeof httpGet, publicLookup),
  }
}

const parser = new XMLParser({ ignoreAttributes: false, attributeNamePrefix: '@', parseTagValue: false, processEntities: false,
  isArray: (name) => ['emailProvider', 'incomingServer', 'outgoingServer', 'authentication'].includes(name) })

function textOf(value: unknown): string {
  if (typeof value === 'string') return value.trim()
  if (value && typeof value === 'object' && typeof (value as Record<string, unknown>)['#text'] === 'string') {
    return ((value as Record<string, unknown>)['#text'] as string).trim()
  }
  return ''
}

function fill(template: string, email: string): string {
  const at = email.lastIndexOf('@')
  return template.replaceAll('%EMAILADDRESS%', email).replaceAll('%EMAILLOCALPART%', email.slice(0, at)).replaceAll('%EMAILDOMAIN%', email.slice(at + 1))
}

function serverFrom(entry: Record<string, unknown>, email: string): (ServerSettings & { oauthOnly: boolean }) | null {
  const host = fill(textOf(entry.hostname), email).toLowerCase()
  const port = Number(textOf(entry.port))
  const security = SECURITY[textOf(entry.socketType)]
  if (!HOST.test(host) || !Number.isInteger(port) || port < 1 || port > 65535 || !security) return null
  const auth = (Array.isArray(entry.authentication) ? entry.authentication : []).map(textOf)
  const username = fill(textOf(entry.username), email) || email
  if (username.length > 320) return null
  return { host, port, security, username, oauthOnly: auth.length > 0 && auth.every((a) => a === 'OAuth2') }
}

/** The IMAP and SMTP servers of a settings file (config-v1.1), or null when it names none usable. */
export function readSettingsFile(xml: string, email: string): { imap: ServerSettings; smtp: ServerSettings; oauthOnly: boolean } | null {
  // A document type could declare entities; a settings file has no need of one.
  if (/<!DOCTYPE|<!ENTITY/i.test(xml) || XMLValidator.validate(xml) !== true) return null
  const root = (parser.parse(xml) as Record<string, unknown>).clientConfig as Record<string, unknown> | undefined
  const provider = (root?.emailProvider as Record<string, unknown>[] | undefined)?.[0]
  if (!provider) return null
  const pick = (entries: unknown, type: string) => {
    const usable = (Array.isArray(entries) ? entries : [])
      .filter((e): e is Record<string, unknown> => !!e && typeof e === 'object' && (e as Record<string, unknown>)['@type'] === type)
      .map((e) => serverFrom(e, email))
      .filter((s) => s !== null)
    return usable.find((s) => !s.oauthOnly) ?? usable[0] ?? null
  }
  const imap = pick(provider.incomingServer, 'imap')
  const smtp = pick(provider.outgoingServer, 'smtp')
  if (!imap || !smtp) return null
  const { oauthOnly: imapOauth, ...imapSettings } = imap
  const { oauthOnly: smtpOauth, ...smtpSettings } = smtp
  return { imap: imapSettings, smtp: smtpSettings, oauthOnly: imapOauth || smtpOauth }
}

export function createAutoconfig(options: AutoconfigOptions = {}): (email: string) => Promise<AutoconfigReply> {
  const timeoutMs = options.timeoutMs ?? 5000
  const maxBytes = options.maxBytes ?? 64 * 1024
  const http = fetcher(options.httpBase)

  async function settingsFile(domain: string, host: string, path: string, email: string) {
    const signal = AbortSignal.timeout(timeoutMs)
    let url = http.url(host, path)
    for (let hop = 0; hop <= MAX_REDIRECTS; hop++) {
      const reply = await http.request(url, signal, maxBytes)
      if (reply.status === 200) return readSettingsFile(reply.body, email)
      if (reply.status < 300 || reply.status >= 400 || !reply.location) return null
      const next = new URL(reply.location, url)
      const nextHost = http.hostOf(next)
      // Only within the mail domain: another host's file would speak for a domain it does not serve.
      if (!nextHost || (nextHost !== domain && !nextHost.endsWith(`.${domain}`))) return null
      url = next
    }
    return null
  }

  async function srv(domain: string, email: string): Promise<{ imap: ServerSettings; smtp: ServerSettings } | null> {
    const resolver = new dnsPromises.Resolver({ timeout: timeoutMs, tries: 1 })
    if (options.dnsServers?.length) resolver.setServers(options.dnsServers)
    const best = async (service: string, security: Security): Promise<ServerSettings | null> => {
      const records = await resolver.resolveSrv(`${service}._tcp.${domain}`).catch(() => [])
      const usable = records.filter((r) => r.name && r.name !== '.' && HOST.test(r.name.toLowerCase()) && r.port > 0)
      usable.sort((a, b) => a.priority - b.priority || b.weight - a.weight)
      const first = usable[0]
      return first ? { host: first.name.toLowerCase(), port: first.port, security, username: email } : null
    }
    const [imaps, imap, submissions, submission] = await Promise.all([
      best('_imaps', 'tls'), best('_imap', 'starttls'), best('_submissions', 'tls'), best('_submission', 'starttls'),
    ])
    const incoming = imaps ?? imap
    const outgoing = submissions ?? submission
    return incoming && outgoing ? { imap: incoming, smtp: outgoing } : null
  }

  return async (emailInput) => {
    const email = emailInput.trim()
    if (!isEmail(email)) throw new ApiError(400, 'invalid_email', 'Enter a valid e-mail address')
    const domain = mailDomain(email, !!options.httpBase)
    if (!domain) throw notFoundFor(email.slice(email.lastIndexOf('@') + 1))
    const known = knownProvider(domain)
    const answer = (found: { imap: ServerSettings; smtp: ServerSettings; oauthOnly?: boolean }): AutoconfigReply => {
      const notes = known ? [...known.notes] : found.oauthOnly ? ['oauth_recommended'] : []
      return { provider: known?.key ?? 'custom', notes, imap: found.imap, smtp: found.smtp }
    }
    const query = `?emailaddress=${encodeURIComponent(email)}`
    const sources = [
      () => settingsFile(domain, `autoconfig.${domain}`, `/mail/config-v1.1.xml${query}`, email),
      () => settingsFile(domain, domain, '/.well-known/autoconfig/mail/config-v1.1.xml', email),
      () => srv(domain, email),
    ]
    if (NO_IMAP_DOMAINS.has(domain)) return providerTableReply(domain, email)!
    for (const source of sources) {
      const found = await source().catch(() => null)
      if (found) return answer(found)
    }
    const table = providerTableReply(domain, email)
    if (table) return table
    throw notFoundFor(domain)
  }
}
