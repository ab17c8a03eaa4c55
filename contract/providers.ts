// The large mail providers both services know without asking the domain, and those that offer no IMAP
// at all: a mailbox form's settings come from here when the domain publishes none.
import type { ServerSettings } from './records.ts'

export interface ProviderSettings {
  key: string
  domains: string[]
  imap: string
  smtp: string
  smtpPort: number
  notes: string[]
}

export const PROVIDERS: ProviderSettings[] = [
  { key: 'gmail', domains: ['gmail.com', 'googlemail.com'], imap: 'imap.gmail.com', smtp: 'smtp.gmail.com', smtpPort: 465, notes: ['app_password_required', 'oauth_recommended'] },
  { key: 'outlook', domains: ['outlook.com', 'hotmail.com', 'live.com', 'msn.com'], imap: 'outlook.office365.com', smtp: 'smtp.office365.com', smtpPort: 587, notes: ['oauth_recommended'] },
  { key: 'yahoo', domains: ['yahoo.com', 'ymail.com'], imap: 'imap.mail.yahoo.com', smtp: 'smtp.mail.yahoo.com', smtpPort: 465, notes: ['app_password_required'] },
  { key: 'icloud', domains: ['icloud.com', 'me.com', 'mac.com'], imap: 'imap.mail.me.com', smtp: 'smtp.mail.me.com', smtpPort: 587, notes: ['app_password_required'] },
  { key: 'yandex', domains: ['yandex.ru', 'yandex.com', 'ya.ru', 'yandex.by', 'yandex.kz'], imap: 'imap.yandex.ru', smtp: 'smtp.yandex.ru', smtpPort: 465, notes: ['app_password_required'] },
  { key: 'mailru', domains: ['mail.ru', 'inbox.ru', 'list.ru', 'bk.ru'], imap: 'imap.mail.ru', smtp: 'smtp.mail.ru', smtpPort: 465, notes: ['app_password_required'] },
  { key: 'fastmail', domains: ['fastmail.com', 'fastmail.fm'], imap: 'imap.fastmail.com', smtp: 'smtp.fastmail.com', smtpPort: 465, notes: ['app_password_required'] },
  { key: 'zoho', domains: ['zoho.com', 'zohomail.com'], imap: 'imap.zoho.com', smtp: 'smtp.zoho.com', smtpPort: 465, notes: [] },
  { key: 'gmx', domains: ['gmx.com', 'gmx.net', 'gmx.de'], imap: 'imap.gmx.net', smtp: 'mail.gmx.net', smtpPort: 587, notes: [] },
  { key: 'webde', domains: ['web.de'], imap: 'imap.web.de', smtp: 'smtp.web.de', smtpPort: 587, notes: [] },
  { key: 'aol', domains: ['aol.com'], imap: 'imap.aol.com', smtp: 'smtp.aol.com', smtpPort: 465, notes: ['app_password_required'] },
  { key: 'rambler', domains: ['rambler.ru', 'lenta.ru', 'ro.ru'], imap: 'imap.rambler.ru', smtp: 'smtp.rambler.ru', smtpPort: 465, notes: [] },
]

export const NO_IMAP_DOMAINS = new Set(['proton.me', 'protonmail.com', 'tutanota.com', 'tuta.io'])

/** Settings found for a mailbox address: the provider's key (or "custom"), the notes the form shows. */
export interface AutoconfigReply {
  provider: string
  notes: string[]
  imap: ServerSettings
  smtp: ServerSettings
}

/** The table's provider for a domain. */
export function knownProvider(domain: string): ProviderSettings | null {
  return PROVIDERS.find((p) => p.domains.includes(domain)) ?? null
}

/** The table's settings for an address at `domain`: a provider's, or a provider without IMAP (found
 * but unusable: the form shows the note, and adding the mailbox is refused); null when not listed. */
export function providerTableReply(domain: string, email: string): AutoconfigReply | null {
  if (NO_IMAP_DOMAINS.has(domain)) {
    return {
      provider: 'custom',
      notes: ['unsupported_provider'],
      imap: { host: `imap.${domain}`, port: 993, security: 'tls', username: email },
      smtp: { host: `smtp.${domain}`, port: 465, security: 'tls', username: email },
    }
  }
  const known = knownProvider(domain)
  if (!known) return null
  return {
    provider: known.key,
    notes: [...known.notes],
    imap: { host: known.imap, port: 993, security: 'tls', username: email },
    smtp: { host: known.smtp, port: known.smtpPort, security: known.smtpPort === 587 ? 'starttls' : 'tls', username: email },
  }
}
