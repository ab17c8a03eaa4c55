// Small rules of the sign-in screens, kept apart from the components so that they can be tested.
import type { LocationQueryValue } from 'vue-router'

export const CODE_LENGTH = 6
export const PASSWORD_MIN_LENGTH = 8
export const RESEND_COOLDOWN_SECONDS = 60
/** Clicks on the logo that reveal the custom server button. */
export const SERVER_REVEAL_CLICKS = 5

type QueryValue = LocationQueryValue | LocationQueryValue[] | undefined

/** What the code field keeps of typed or pasted text: the first six digits. */
export function codeDigits(text: string): string {
  return text.replace(/\D+/g, '').slice(0, CODE_LENGTH)
}

/** A query value when it is one string; repeated or missing parameters give the empty string. */
export function singleQuery(value: QueryValue): string {
  return typeof value === 'string' ? value : ''
}

/** How the server button names the server: the empty server is the page's own origin. */
export function serverLabel(server: string, native: boolean, pageOrigin: string): string {
  if (server !== '') return server
  return native ? '—' : pageOrigin
}

/** What the custom server field holds: an origin to use, or why it cannot be used. */
export type ServerField =
  | { kind: 'default' }
  | { kind: 'origin'; origin: string; insecure: boolean }
  | { kind: 'invalid'; reason: 'scheme' | 'path' | 'malformed' }

function isLoopback(hostname: string): boolean {
  const host = hostname.replace(/^\[|\]$/g, '').toLowerCase()
  return host === 'localhost' || host.endsWith('.localhost') || host === '::1' || /^127(\.\d{1,3}){3}$/.test(host)
}

/**
 * Reads the custom server field. Only an http(s) origin is a server: a bare host name or a path
 * would break every request and every link built from it. Empty means the default server. Plain
 * http is accepted but marked insecure unless it stays on this machine.
 */
export function parseServerField(text: string): ServerField {
  const trimmed = text.trim()
  if (trimmed === '') return { kind: 'default' }
  if (!/^https?:\/\//i.test(trimmed)) return { kind: 'invalid', reason: 'scheme' }
  let url: URL
  try {
    url = new URL(trimmed)
  } catch {
    return { kind: 'invalid', reason: 'malformed' }
  }
  if (url.hostname === '' || url.username !== '' || url.password !== '') return { kind: 'invalid', reason: 'malformed' }
  if (url.pathname.replace(/\/+$/, '') !== '' || url.search !== '' || url.hash !== '' || /[?#]/.test(trimmed)) {
    return { kind: 'invalid', reason: 'path' }
  }
  return { kind: 'origin', origin: url.origin, insecure: url.protocol === 'http:' && !isLoopback(url.hostname) }
}
