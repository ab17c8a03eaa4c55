// Turning an entry link (/compose?to=…, /settings/<tab>) into what the composer and the settings
// dialog need.
import type { LocationQuery, LocationQueryValue } from 'vue-router'

export type SettingsTab = 'general' | 'accounts' | 'devices' | 'profile'
export interface LinkAddress {
  name: string
  email: string
}
export interface ComposeLinkParams {
  to: LinkAddress[]
  cc: LinkAddress[]
  bcc: LinkAddress[]
  subject: string
  text: string
}

const MAX_RECIPIENTS = 100
const TABS: readonly SettingsTab[] = ['general', 'accounts', 'devices', 'profile']

/** The settings tab of a link; anything unknown opens the general tab. */
export function settingsTab(value: unknown): SettingsTab {
  return typeof value === 'string' && (TABS as readonly string[]).includes(value) ? (value as SettingsTab) : 'general'
}

/**
 * Whether a piece of a link looks like an e-mail address: one "@" with something before it, no
 * white space or angle brackets, and a dot with something on both sides after the "@".
 */
export function looksLikeAddress(piece: string): boolean {
  if (/[\s<>]/.test(piece)) return false
  const at = piece.indexOf('@')
  if (at <= 0 || piece.indexOf('@', at + 1) !== -1) return false
  const domain = piece.slice(at + 1)
  for (let i = 1; i < domain.length - 1; i++) if (domain[i] === '.') return true
  return false
}

function texts(value: LocationQueryValue | LocationQueryValue[] | undefined): string[] {
  const list = Array.isArray(value) ? value : [value]
  return list.filter((item): item is string => typeof item === 'string')
}

function recipients(value: LocationQueryValue | LocationQueryValue[] | undefined): LinkAddress[] {
  return texts(value)
    .flatMap((text) => text.split(/[,;]/))
    .map((piece) => piece.trim())
    .filter(looksLikeAddress)
    .slice(0, MAX_RECIPIENTS)
    .map((email) => ({ name: '', email }))
}

/** The composer's parameters from the query of a /compose link. */
export function composeFromQuery(query: LocationQuery): ComposeLinkParams {
  return {
    to: recipients(query.to),
    cc: recipients(query.cc),
    bcc: recipients(query.bcc),
    subject: (texts(query.subject)[0] ?? '').replace(/\r\n|\r|\n/g, ' '),
    text: texts(query.body)[0] ?? '',
  }
}
