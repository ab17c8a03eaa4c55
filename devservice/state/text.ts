// Text helpers of the message model: conversation records, search text, snippets and sizes.
import type { Address } from '../../contract/records.ts'
import type { MessageBody, StoredMessage } from '../records.ts'
import { normalizeEmail } from './types.ts'

export function threadRecord(group: StoredMessage[]): Record<string, unknown> {
  const participants: Address[] = []
  for (const m of group) {
    if (participants.length === 4) break
    if (!participants.some((p) => normalizeEmail(p.email) === normalizeEmail(m.from.email))) participants.push({ ...m.from })
  }
  return {
    count: group.length,
    unread: group.filter((m) => !m.seen).length,
    ids: group.map((m) => m.id),
    participants,
  }
}

const searchText = new WeakMap<MessageBody, string>()

export function matchesText(message: StoredMessage, needle: string): boolean {
  if (message.subject.toLowerCase().includes(needle)) return true
  if (message.from.name.toLowerCase().includes(needle) || message.from.email.toLowerCase().includes(needle)) return true
  let body = searchText.get(message.body)
  if (body === undefined) {
    body = (message.body.text || htmlToText(message.body.html)).toLowerCase()
    searchText.set(message.body, body)
  }
  return body.includes(needle)
}

export function htmlToText(html: string): string {
  return html
    .replace(/<(style|script|head)[\s\S]*?<\/\1>/gi, ' ')
    .replace(/<[^>]+>/g, ' ')
    .replace(/&nbsp;/g, ' ')
    .replace(/&amp;/g, '&')
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/\s+/g, ' ')
    .trim()
}

export function snippetOf(body: MessageBody): string {
  const plain = (body.text || htmlToText(body.html))
    .split('\n')
    .filter((line) => !line.startsWith('>'))
    .join(' ')
    .replace(/\s+/g, ' ')
    .trim()
  return plain.length > 160 ? `${plain.slice(0, 157)}…` : plain
}

export function messageSize(body: MessageBody, attachments: { data: Buffer }[]): number {
  return 600 + Buffer.byteLength(body.text) + Buffer.byteLength(body.html) + attachments.reduce((n, a) => n + Math.ceil(a.data.length * 1.37), 0)
}
