// Reading messages written by strangers: headers in RFC 2047 or raw 8-bit, unknown charsets and broken
// MIME all end as plain strings, never as an exception.
import { simpleParser, type ParsedMail } from 'mailparser'
import type { MessageEnvelopeObject, MessageStructureObject } from 'imapflow'
import { snippetOf } from '../../devservice/state/text.ts'
import type { Address, IncomingMessage, StoredPart } from '../storage/mail.ts'

const MAX_TEXT = 2_000_000

async function parse(source: Buffer): Promise<ParsedMail | undefined> {
  try {
    return await simpleParser(source, { skipImageLinks: true, skipTextToHtml: true, keepCidLinks: true })
  } catch {
    return undefined
  }
}

/** True when the structure holds a part meant to be saved rather than shown in the text. */
export function hasAttachment(node: MessageStructureObject | undefined): boolean {
  if (!node) return false
  if (node.childNodes?.length) return node.childNodes.some(hasAttachment)
  const disposition = (node.disposition ?? '').toLowerCase()
  if (disposition === 'attachment') return true
  const named = Boolean(node.dispositionParameters?.filename || node.parameters?.name)
  if (disposition === 'inline' && node.id) return false
  return named && !node.type.startsWith('text/')
}

/** What the first FETCH of a chunk brings for one message: no body, only its description. */
export interface Fetched {
  uid: number
  flags?: Set<string>
  size?: number
  internalDate?: Date | string
  envelope?: MessageEnvelopeObject
  bodyStructure?: MessageStructureObject
  /** the message's References header lines, as fetched with BODY.PEEK[HEADER.FIELDS (REFERENCES)] */
  headers?: Buffer
  /** the start of body part 1, as it came with the summary */
  firstPart?: Buffer
}

/** The part a message's preview is read from, as the server describes it. */
export interface PreviewPart {
  /** the section to fetch: "1", "1.2", or "TEXT" when no text part can be told apart */
  part: string
  html: boolean
  encoding: string
  charset: string
}

const MESSAGE_ID = /<[^<>\s]{1,998}>/g

function addresses(list: MessageEnvelopeObject['to']): Address[] {
  const out: Address[] = []
  for (const entry of list ?? []) {
    if (out.length >= 200) break
    if (entry.address || entry.name) out.push({ name: oneLine(entry.name ?? '').slice(0, 300), email: (entry.address ?? '').trim().slice(0, 300) })
  }
  return out
}

const oneLine = (text: string): string => text.replace(/[\r\n\t]+/g, ' ').trim()

/** Message-IDs in a header value, in their order, each once. */
function messageIds(text: string): string[] {
  return [...new Set(text.match(MESSAGE_ID) ?? [])]
}

/** A message's own Message-ID as the store keeps it: the first one its header holds. */
export function messageIdOf(envelope: MessageEnvelopeObject | undefined): string {
  const raw = envelope?.messageId ?? ''
  return messageIds(raw)[0] ?? raw.trim().slice(0, 1000)
}

/** The first text part a reader would show: plain text before HTML, never an attachment. */
export function previewPart(root: MessageStructureObject | undefined): PreviewPart {
  let html: PreviewPart | undefined
  const walk = (node: MessageStructureObject, path: string): PreviewPart | undefined => {
    if (node.childNodes?.length) {
      for (const [index, child] of node.childNodes.entries()) {
        const found = walk(child, child.part ?? (path ? `${path}.${index + 1}` : String(index + 1)))
        if (found) return found
      }
      return undefined
    }
    const type = (node.type ?? '').toLowerCase()
    if ((node.disposition ?? '').toLowerCase() === 'attachment') return undefined
    const found = { part: node.part ?? (path || '1'), encoding: (node.encoding ?? '7bit').toLowerCase(), charset: node.parameters?.charset ?? 'utf-8' }
    if (type === 'text/plain') return { ...found, html: false }
    if (type === 'text/html' && !html) html = { ...found, html: true }
    return undefined
  }
  if (!root) return { part: 'TEXT', html: false, encoding: '7bit', charset: 'utf-8' }
  return walk(root, '') ?? html ?? { part: 'TEXT', html: false, encoding: '7bit', charset: 'utf-8' }
}

function quotedPrintable(text: string): Buffer {
  const bytes: number[] = []
  const soft = text.replace(/=\r?\n/g, '')
  for (let i = 0; i < soft.length; i++) {
    const c = soft.charCodeAt(i)
    if (c === 61 && /^[0-9A-Fa-f]{2}$/.test(soft.slice(i + 1, i + 3))) {
      bytes.push(parseInt(soft.slice(i + 1, i + 3), 16))
      i += 2
    } else if (c === 61 && i + 3 > soft.length) {
      break // cut in the middle of an escape
    } else bytes.push(c & 0xff)
  }
  return Buffer.from(bytes)
}

function decodeCharset(bytes: Buffer, charset: string): string {
  try {
    return new TextDecoder(charset.trim().toLowerCase() || 'utf-8').decode(bytes)
  } catch {
    return new TextDecoder('utf-8').decode(bytes)
  }
}

/** The preview text of the start of a part (possibly cut anywhere: within a character, a base64
 * quantum or a quoted-printable escape). */
export function previewText(raw: Buffer | undefined, part: PreviewPart): string {
  if (!raw?.length) return ''
  let bytes: Buffer = raw
  if (part.encoding === 'base64') {
    const clean = raw.toString('latin1').replace(/[^A-Za-z0-9+/]/g, '')
    bytes = Buffer.from(clean.slice(0, clean.length - (clean.length % 4)), 'base64')
  } else if (part.encoding === 'quoted-printable') {
    bytes = quotedPrintable(raw.toString('latin1'))
  }
  const text = decodeCharset(bytes, part.charset).replace(/\uFFFD+$/, '')
  return snippetOf(part.html ? { text: '', html: text } : { text, html: '' })
}

/** A message summary from its envelope, flags, structure and References, with its preview. */
export function summaryOf(fetched: Fetched, preview: string): IncomingMessage {
  const envelope = fetched.envelope ?? {}
  const flags = fetched.flags ?? new Set<string>()
  const internal = fetched.internalDate ? new Date(fetched.internalDate).getTime() : NaN
  const headerDate = envelope.date ? new Date(envelope.date).getTime() : NaN
  const date = Number.isFinite(headerDate) && headerDate > 0 ? headerDate : Number.isFinite(internal) ? internal : 0
  const referenceText = fetched.headers ? fetched.headers.toString('latin1').replace(/^references:/i, '') : ''
  const references = messageIds(`${referenceText} ${envelope.inReplyTo ?? ''}`)
  const messageId = messageIdOf(envelope)
  return {
    uid: fetched.uid,
    messageId,
    references: references.filter((id) => id !== messageId).slice(-100),
    from: addresses(envelope.from)[0] ?? { name: '', email: '' },
    to: addresses(envelope.to),
    cc: addresses(envelope.cc),
    replyTo: addresses(envelope.replyTo),
    subject: oneLine(envelope.subject ?? '').slice(0, 1000),
    snippet: preview,
    date,
    seen: flags.has('\\Seen'),
    flagged: flags.has('\\Flagged'),
    answered: flags.has('\\Answered'),
    size: fetched.size ?? 0,
    hasAttachments: hasAttachment(fetched.bodyStructure),
  }
}

/** A whole message's text, HTML and parts, for the reader. */
export async function fullBody(source: Buffer): Promise<{ html: string; text: string; parts: Array<StoredPart & { data: Buffer }> }> {
  const parsed = await parse(source)
  if (!parsed) return { html: '', text: source.toString('utf8').slice(0, MAX_TEXT), parts: [] }
  return {
    html: typeof parsed.html === 'string' ? parsed.html.slice(0, MAX_TEXT) : '',
    text: (parsed.text ?? '').slice(0, MAX_TEXT),
    parts: parsed.attachments.map((a, index) => ({
      part: String(index + 1),
      filename: (a.filename ?? '').slice(0, 300),
      contentType: a.contentType || 'application/octet-stream',
      inline: a.contentDisposition === 'inline' && Boolean(a.contentId),
      contentId: (a.contentId ?? '').replace(/^<|>$/g, ''),
      size: a.content.length,
      data: a.content,
    })),
  }
}
