// What the composer shows when it opens, and what it sends: pure functions of the compose request,
// the mailboxes and the settings, so that every rule is testable without a page.
import type { Address, Draft, DraftContent, DraftMode, MailAccount, Message, OutgoingMessage } from '@/foundation/platform/records'
import type { ComposeDraft } from '@/foundation/ui'
import type { Translate } from '@/foundation/i18n'
import { addressLabel, formatDateTime } from '@/foundation/useFormat'
import { escapeHtml, htmlToText, textToHtml } from './text'
import { sanitizeHtml } from './sanitize'

/** An empty line of the editor. */
export const EMPTY_LINE = '<div><br></div>'

/** The fields the composer opens with, and what it keeps of the request for saving and sending. */
export interface Prefill {
  mode: DraftMode
  accountId: string
  /** Own address of the sending mailbox, lower-cased; left out of Cc on reply-all. */
  ownEmail: string
  to: Address[]
  cc: Address[]
  bcc: Address[]
  showCcBcc: boolean
  subject: string
  bodyHtml: string
  draftId: string | null
  /** Id of the answered message, for replies (also for a resumed reply draft). */
  replyToId: string | null
  /** The files a resumed draft keeps; none for anything else. */
  attachments: File[]
}

type AccountLike = Pick<MailAccount, 'id' | 'email'>

function nonBlank(html: string | undefined): boolean {
  return (html ?? '').trim() !== ''
}

function copy(list: readonly Address[] | undefined): Address[] {
  return (list ?? []).map((address) => ({ name: address.name ?? '', email: address.email }))
}

export function replySubject(subject: string): string {
  return /^re:/i.test(subject) ? subject : `Re: ${subject}`
}

export function forwardSubject(subject: string): string {
  return /^fwd?:/i.test(subject) ? subject : `Fwd: ${subject}`
}

/** "Name <email>", or the bare e-mail when there is no name. */
export function formatAddress(address: Address): string {
  const name = (address.name ?? '').trim()
  return name === '' ? address.email : `${name} <${address.email}>`
}

export function signatureBlock(signature: string): string {
  const trimmed = signature.trim()
  return trimmed === '' ? '' : `${EMPTY_LINE}<div>-- </div>${textToHtml(trimmed)}`
}

function messageBodyHtml(message: Message): string {
  return nonBlank(message.body?.html) ? message.body.html : textToHtml(message.body?.text ?? '')
}

/** Reply-all Cc: the message's To and Cc without the own address and without anyone already in To. */
export function replyAllCc(message: Message, to: readonly Address[], ownEmail: string): Address[] {
  const skip = new Set([ownEmail.toLowerCase(), ...to.map((address) => address.email.toLowerCase())])
  const cc: Address[] = []
  for (const address of [...copy(message.to), ...copy(message.cc)]) {
    const key = address.email.toLowerCase()
    if (skip.has(key)) continue
    skip.add(key)
    cc.push(address)
  }
  return cc
}

const REPLY_MODES: ReadonlySet<DraftMode> = new Set(['reply', 'replyAll'])

export function buildPrefill(
  request: ComposeDraft,
  accounts: readonly AccountLike[],
  signature: string,
  t: Translate,
): Prefill {
  const draft = request.draft as Draft | undefined
  const message = request.replyTo as Message | undefined
  const mode: DraftMode = draft?.mode ?? request.mode ?? 'new'
  const accountId = draft?.accountId || request.accountId || accounts[0]?.id || ''
  const ownEmail = (accounts.find((account) => account.id === accountId)?.email ?? '').toLowerCase()
  const S = signatureBlock(signature)
  const base = { mode, accountId, ownEmail, draftId: draft?.id ?? null, attachments: draft ? [...(request.files ?? [])] : [] }

  if (draft) {
    const cc = copy(draft.cc)
    const bcc = copy(draft.bcc)
    return {
      ...base,
      to: copy(draft.to),
      cc,
      bcc,
      showCcBcc: cc.length > 0 || bcc.length > 0,
      subject: draft.subject ?? '',
      bodyHtml: nonBlank(draft.html) ? draft.html : textToHtml(draft.text ?? ''),
      // A resumed reply stays a reply: the answered message travels with every later save and send.
      replyToId: REPLY_MODES.has(mode) && draft.replyTo ? draft.replyTo : null,
    }
  }

  if (message && (mode === 'reply' || mode === 'replyAll')) {
    const to = message.replyTo?.length ? copy(message.replyTo) : copy([message.from])
    const cc = mode === 'replyAll' ? replyAllCc(message, to, ownEmail) : []
    const header = t('compose.wroteOn', { date: formatDateTime(message.date), name: addressLabel(message.from) })
    return {
      ...base,
      to,
      cc,
      bcc: [],
      showCcBcc: cc.length > 0,
      subject: replySubject(message.subject ?? ''),
      bodyHtml: `${EMPTY_LINE}${S}${EMPTY_LINE}<div>${escapeHtml(header)}</div><blockquote>${messageBodyHtml(message)}</blockquote>`,
      replyToId: message.id,
    }
  }

  if (message && mode === 'forward') {
    const dashes = '----------'
    const lines = [
      `${dashes} ${t('compose.forwardedMessage')} ${dashes}`,
      `${t('compose.from')}: ${formatAddress(message.from)}`,
      `${t('compose.to')}: ${copy(message.to).map(formatAddress).join(', ')}`,
      `${t('compose.subject')}: ${message.subject ?? ''}`,
    ]
    return {
      ...base,
      to: [],
      cc: [],
      bcc: [],
      showCcBcc: false,
      subject: forwardSubject(message.subject ?? ''),
      bodyHtml: `${EMPTY_LINE}${S}${EMPTY_LINE}${lines.map((line) => `<div>${escapeHtml(line)}</div>`).join('')}${EMPTY_LINE}${messageBodyHtml(message)}`,
      replyToId: null,
    }
  }

  const cc = copy(request.cc)
  const bcc = copy(request.bcc)
  return {
    ...base,
    to: copy(request.to),
    cc,
    bcc,
    showCcBcc: cc.length > 0 || bcc.length > 0,
    subject: request.subject ?? '',
    bodyHtml: (request.text ? textToHtml(request.text) : '') + S,
    replyToId: null,
  }
}

/** The fields that are saved; their snapshot tells whether anything changed since the last save. */
export interface ComposeContent {
  accountId: string
  to: Address[]
  cc: Address[]
  bcc: Address[]
  subject: string
  bodyHtml: string
  /** Drafts keep their files, so adding or removing one is a change to save. */
  attachments: readonly File[]
}

export function snapshotOf(content: ComposeContent): string {
  const files = content.attachments.map((file) => [file.name, file.size, file.type, file.lastModified])
  return JSON.stringify([content.accountId, content.to, content.cc, content.bcc, content.subject, content.bodyHtml, files])
}

export function hasContent(content: ComposeContent): boolean {
  return (
    content.to.length > 0 ||
    content.cc.length > 0 ||
    content.bcc.length > 0 ||
    content.subject.trim() !== '' ||
    content.attachments.length > 0 ||
    htmlToText(content.bodyHtml).trim() !== ''
  )
}

export function draftPayload(content: ComposeContent, mode: DraftMode, replyToId: string | null): DraftContent {
  return {
    accountId: content.accountId,
    to: copy(content.to),
    cc: copy(content.cc),
    bcc: copy(content.bcc),
    subject: content.subject,
    text: htmlToText(content.bodyHtml),
    html: sanitizeHtml(content.bodyHtml),
    ...(replyToId && REPLY_MODES.has(mode) ? { replyTo: replyToId } : {}),
    mode,
  }
}

export function sendPayload(
  content: ComposeContent,
  mode: DraftMode,
  replyToId: string | null,
  draftId: string | null,
): OutgoingMessage {
  const { mode: _mode, ...rest } = draftPayload(content, mode, replyToId)
  return { ...rest, ...(draftId ? { draftId } : {}) }
}
