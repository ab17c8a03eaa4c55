// The one gate every link passes before the router sees it: deep links, notification clicks,
// service-worker messages, links clicked inside mail, `next` parameters and the links in the
// service's e-mails. A link either becomes one of a few known in-app paths, carrying only the
// parameters that path understands, or it is rejected.
import { DEFAULT_SERVICE_ORIGIN } from './platform/serviceOrigin'
import type { MessageSummary } from './platform/records'

export const APP_SCHEME = 'pelimo:'
export const MAX_LINK_LENGTH = 32768
export const SETTINGS_TABS = ['general', 'accounts', 'devices', 'profile'] as const
export const COMPOSE_PARAMS = ['to', 'cc', 'bcc', 'subject', 'body'] as const

const IDENTIFIER = /^[A-Za-z0-9_-]{1,128}$/
const LINK_TOKEN = /^[A-Za-z0-9_-]{20,512}$/
// Tabs and newlines are silently dropped by URL parsing and backslashes turn into slashes in web
// URLs: a link holding any of them does not mean what it shows.
const UNSAFE_CHARACTERS = /[\u0000-\u001f\\]/

export function isIdentifier(value: unknown): value is string {
  return typeof value === 'string' && IDENTIFIER.test(value)
}

/** Query parameters of a mailto: link. Unlike form encoding, "+" stays a plus (a+tag@example.org). */
function mailtoParams(query: string): Map<string, string> {
  const params = new Map<string, string>()
  for (const pair of query.replace(/^\?/, '').split('&')) {
    if (pair === '') continue
    const cut = pair.indexOf('=')
    const name = decodeURIComponent(cut < 0 ? pair : pair.slice(0, cut)).toLowerCase()
    const value = cut < 0 ? '' : decodeURIComponent(pair.slice(cut + 1))
    if (!params.has(name)) params.set(name, value)
  }
  return params
}

function composeFromMailto(url: URL): string {
  const given = mailtoParams(url.search)
  const to = [decodeURIComponent(url.pathname), given.get('to') ?? ''].filter((part) => part !== '').join(',')
  const kept = new URLSearchParams()
  for (const name of COMPOSE_PARAMS) {
    const value = name === 'to' ? to : given.get(name)
    if (value !== undefined && (name !== 'to' || value !== '')) kept.append(name, value)
  }
  return withQuery('/compose', kept)
}

function withQuery(path: string, params: URLSearchParams): string {
  const query = params.toString()
  return query === '' ? path : `${path}?${query}`
}

/** The in-app path for a path and query that passed the scheme rules, or null. */
function decide(rawPath: string, query: URLSearchParams): string | null {
  const trimmed = rawPath.endsWith('/') ? rawPath.slice(0, -1) : rawPath
  const path = trimmed === '' ? '/mail' : trimmed
  // An opaque custom-scheme path ("pelimo:compose") has no leading slash and names no route.
  if (!path.startsWith('/')) return null
  const segments = path.split('/').slice(1)
  const kept = new URLSearchParams()

  switch (segments[0]) {
    case 'mail': {
      if (segments.length > 3 || !segments.slice(1).every(isIdentifier)) return null
      const user = query.get('user')
      if (isIdentifier(user)) kept.set('user', user)
      return withQuery(path, kept)
    }
    case 'reset':
    case 'verify': {
      const token = query.get('token')
      if (segments.length !== 1 || token === null || !LINK_TOKEN.test(token)) return null
      kept.set('token', token)
      return withQuery(path, kept)
    }
    case 'compose': {
      if (segments.length !== 1) return null
      for (const name of COMPOSE_PARAMS) {
        const value = query.get(name)
        if (value !== null) kept.set(name, value)
      }
      return withQuery(path, kept)
    }
    case 'settings': {
      if (segments.length > 2) return null
      const tab = segments[1] ?? 'general'
      return (SETTINGS_TABS as readonly string[]).includes(tab) ? `/settings/${tab}` : null
    }
    default:
      return path === '/auth' || path === '/confirm-email' || path === '/oauth/complete' ? path : null
  }
}

function resolveParsed(link: string, base: string): string | null {
  if (link.length > MAX_LINK_LENGTH || UNSAFE_CHARACTERS.test(link)) return null
  const baseUrl = new URL(base === '' ? DEFAULT_SERVICE_ORIGIN : base)
  const url = new URL(link, baseUrl)
  if (url.username !== '' || url.password !== '') return null

  switch (url.protocol) {
    case APP_SCHEME:
      if (url.port !== '') return null
      // pelimo://mail/inbox has the host "mail" and the path "/inbox".
      return decide(url.host === '' ? url.pathname : `/${url.host}${url.pathname}`, url.searchParams)
    case 'mailto:':
      return composeFromMailto(url)
    case 'http:':
    case 'https:':
      if (url.origin !== baseUrl.origin) return null
      // Links copied from a hash-routed address bar carry the route in the fragment.
      if (url.hash.startsWith('#/')) return resolveParsed(url.hash.slice(1), base)
      return decide(url.pathname, url.searchParams)
    default:
      return null
  }
}

/**
 * The in-app path (with its kept query) that `link` stands for, or null when the link is not one
 * the UI opens. Relative links and web links are judged against `base` (the default service
 * origin when empty).
 */
export function resolveAppLink(link: unknown, base = ''): string | null {
  if (typeof link !== 'string') return null
  try {
    return resolveParsed(link, base)
  } catch {
    return null
  }
}

const NEXT_TARGETS = /^\/(?:mail|compose|settings|oauth\/complete)(?:[/?]|$)/

/**
 * Where to go after sign-in or confirmation. Never a sign-in, confirmation, verification or reset
 * screen, never another origin; /mail whenever `next` is unusable.
 */
export function safeNextPath(next: unknown): string {
  if (typeof next !== 'string' || !next.startsWith('/') || next.startsWith('//')) return '/mail'
  const path = resolveAppLink(next)
  return path !== null && NEXT_TARGETS.test(path) ? path : '/mail'
}

/** The in-app path of one message; "inbox" stands in for a folder id that cannot travel in a link. */
export function messageLink(message: Pick<MessageSummary, 'id' | 'folderId'>, userId?: string | null): string {
  const folder = isIdentifier(message.folderId) ? message.folderId : 'inbox'
  const path = `/mail/${folder}/${encodeURIComponent(message.id)}`
  return userId ? `${path}?user=${encodeURIComponent(userId)}` : path
}

/** The custom-scheme form of an in-app path: "/mail/inbox" becomes "pelimo://mail/inbox". */
export function appSchemeUrl(path: string): string {
  return `${APP_SCHEME}//${path.replace(/^\//, '')}`
}
