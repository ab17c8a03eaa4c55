// The mailbox set-up form's rules as plain functions: start values, the creation body, the
// provider label and what a failed lookup or creation shows.
import type {
  AccountCreation,
  AutoconfigReply,
  ServerSecurity,
  ServerSettings,
} from '@/foundation/platform/records'
import { ServiceError } from '@/foundation/platform/serviceError'
import { t } from '@/foundation/i18n'
import { errorCodeText } from '@/foundation/i18n/errorText'

export const SECURITY_CHOICES: ReadonlyArray<{ value: ServerSecurity; label: string }> = [
  { value: 'tls', label: 'SSL/TLS' },
  { value: 'starttls', label: 'STARTTLS' },
  { value: 'none', label: 'None' },
]

/**
 * A server's settings as the form holds them: the port as typed, so that a field the user empties
 * shows empty (and the form's validation asks for it) instead of a port the user never entered.
 */
export type ServerForm = Omit<ServerSettings, 'port'> & { port: string }

export function startImap(): ServerForm {
  return { host: '', port: '993', security: 'tls', username: '' }
}

export function startSmtp(): ServerForm {
  return { host: '', port: '465', security: 'tls', username: '' }
}

/** Settings the service found, as the form shows them. */
export function serverForm(settings: ServerSettings): ServerForm {
  return { ...settings, port: String(settings.port) }
}

export interface AddAccountInput {
  email: string
  password: string
  label: string
  /** The server settings travel only when they were detected or entered by hand. */
  withServers: boolean
  imap: ServerForm
  smtp: ServerForm
}

function copyServer(server: ServerForm): ServerSettings {
  return { host: server.host, port: Number(server.port), security: server.security, username: server.username }
}

/** The body of the creation request: address and label trimmed, the password exactly as typed. */
export function creationBody(input: AddAccountInput): AccountCreation {
  const body: AccountCreation = { email: input.email.trim(), password: input.password }
  const label = input.label.trim()
  if (label) body.displayName = label
  if (input.withServers) {
    body.imap = copyServer(input.imap)
    body.smtp = copyServer(input.smtp)
  }
  return body
}

/** "Gmail" for a known key, the raw key for an unknown one, "your mail server" without one. */
export function providerLabel(reply: Pick<AutoconfigReply, 'provider'> | null): string {
  const key = reply?.provider || 'custom'
  const catalogueKey = `addAccount.providers.${key}`
  const text = t(catalogueKey)
  return text === catalogueKey ? key : text
}

/** The note texts of a lookup reply, in order; unknown note keys are shown as they are. */
export function noteTexts(reply: AutoconfigReply | null): string[] {
  return (reply?.notes ?? []).map((note) => {
    const key = `addAccount.notes.${note}`
    const text = t(key)
    return text === key ? note : text
  })
}

export interface FormFailure {
  text: string
  /** The manual settings open: the service could not find settings for the address. */
  openManual: boolean
}

export function formFailure(error: unknown): FormFailure {
  if (error instanceof ServiceError) {
    return {
      text: errorCodeText('addAccount', error) ?? error.message,
      openManual: error.code === 'autoconfig_failed' || error.code === 'not_found',
    }
  }
  return { text: error instanceof Error ? error.message : String(error), openManual: false }
}

/** The mailbox colours in display order; the empty value is the neutral default. */
export const MAILBOX_COLORS: ReadonlyArray<{ name: string; value: string }> = [
  { name: 'default', value: '' },
  { name: 'red', value: 'oklch(0.62 0.19 25)' },
  { name: 'orange', value: 'oklch(0.7 0.17 60)' },
  { name: 'green', value: 'oklch(0.72 0.16 130)' },
  { name: 'teal', value: 'oklch(0.65 0.14 200)' },
  { name: 'blue', value: 'oklch(0.58 0.2 262)' },
  { name: 'purple', value: 'oklch(0.6 0.2 310)' },
]
