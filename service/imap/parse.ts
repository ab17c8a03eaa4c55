// Reading messages written by strangers: headers in RFC 2047 or raw 8-bit, unknown charsets and broken
// MIME all end as plain strings, never as an exception.
import { simpleParser, type AddressObject, type ParsedMail } from 'mailparser'
import type { MessageStructureObject } from 'imapflow'
import { snippetOf } from '../../contract/text.ts'
import type { Address, IncomingMessage, StoredPart } from '../storage/mail.ts'

const MAX_TEXT = 2_000_000

function addressList(value: AddressObject | AddressObject[] | undefined): Address[] {
  const groups = value === undefined ? [] : Array.isArray(value) ? value : [value]
  const out: Address[] = []
  const walk = (entries: Array<{ name?: string; address?: string; group?: unknown[] }>) => {
    for (const entry of entries) {
      if (Array.isArray(entry.group)) walk(entry.group as typeof entries)
      else if (entry.address || entry.name) out.push({ name: (entry.name ?? '').slice(0, 300), email: (entry.address ?? '').slice(0, 300) })
    }
  }
  for (const group of groups) walk(group.value)
  return out
}

function ids(value: string | string[] | undefined): string[] {
  const list = value === undefined ? [] : Array.isArray(value) ? value : value.split(/\s+/)
  return list.map((v) => v.trim()).filter((v) => v.length > 0 && v.length < 1000)
}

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

export interface Fetched {
  uid: number
  flags?: Set<string>
  size?: number
  internalDate?: Date | string
  bodyStructure?: MessageStructureObject
  source?: Buffer
}

/** A message summary from the start of its source (headers and first text), its flags and structure. */
export async function summarize(fetched: Fetched): Promise<IncomingMessage> {
  const parsed = fetched.source ? await parse(fetched.source) : undefined
  const flags = fetched.flags ?? new Set<string>()
  const internal = fetched.internalDate ? new Date(fetched.internalDate).getTime() : NaN
  const headerDate = parsed?.date?.getTime() ?? NaN
  const date = Number.isFinite(headerDate) && headerDate > 0 ? headerDate : Number.isFinite(internal) ? internal : 0
  const from = addressList(parsed?.from)[0] ?? { name: '', email: '' }
  const references = [...ids(parsed?.references), ...ids(parsed?.inReplyTo)]
  return {
    uid: fetched.uid,
    messageId: (parsed?.messageId ?? '').trim().slice(0, 1000),
    references,
    from,
    to: addressList(parsed?.to),
    cc: addressList(parsed?.cc),
    replyTo: addressList(parsed?.replyTo),
    subject: (parsed?.subject ?? '').replace(/[\r\n]+/g, ' ').slice(0, 1000),
    snippet: snippetOf({ text: (parsed?.text ?? '').slice(0, 20_000), html: typeof parsed?.html === 'string' ? parsed.html.slice(0, 50_000) : '' }),
    date,
    seen: flags.has('\\Seen'),
    flagged: flags.has('\\Flagged'),
    answered: flags.has('\\Answered'),
    size: fetched.size ?? fetched.source?.length ?? 0,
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
