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

/** What running an entry link needs from the stores and the router. */
export interface EntryLinkContext {
  path: string
  fullPath: string
  query: LocationQuery
  tab: unknown
  accountsLoaded: () => boolean
  accountCount: () => number
  loadAccounts: () => Promise<unknown>
  composeOpen: () => boolean
  compose: (params: ComposeLinkParams) => void
  openSettings: (tab: SettingsTab) => void
  closeAddAccount: () => void
  toast: (text: string, kind: 'error' | 'info') => void
  replace: (location: string | { path: string; query?: Record<string, string> }) => Promise<unknown>
  text: (key: string) => string
}

/**
 * Turns /compose, /settings/<tab> and /oauth/complete into the action they stand for, on top of
 * the mail workspace; a user without any mailbox is sent to add one first, and comes back here.
 */
export async function runEntryLink(link: EntryLinkContext): Promise<void> {
  const query = { ...link.query }
  const tab = settingsTab(link.tab)
  const oauthComplete = link.path === '/oauth/complete'
  // After an OAuth connection a mailbox may have just appeared, so the list is fetched anew.
  if (!link.accountsLoaded() || oauthComplete) await link.loadAccounts()
  // Without the list nobody knows whether there is a mailbox to act in: the workspace opens and
  // says why the link did nothing, instead of acting as if a mailbox were there.
  if (!link.accountsLoaded()) {
    await link.replace('/mail')
    link.toast(link.text('links.accountsFailed'), 'error')
    return
  }
  if (link.accountCount() === 0) {
    await link.replace({ path: '/welcome', query: { next: link.fullPath } })
    return
  }
  await link.replace('/mail')
  if (link.path === '/compose') {
    if (link.composeOpen()) {
      link.toast(link.text('links.draftOpen'), 'error')
      return
    }
    link.compose(composeFromQuery(query))
    return
  }
  link.closeAddAccount()
  link.openSettings(oauthComplete ? 'accounts' : tab)
}
