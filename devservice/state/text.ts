// Text helpers of the message model: conversation records, search text and sizes (the preview text is
// the contract's).
import { htmlToText } from '../../contract/text.ts'
import { threadWire } from '../../contract/wire.ts'
import type { MessageBody, StoredMessage } from '../records.ts'

export const threadRecord = (group: StoredMessage[]): Record<string, unknown> => threadWire(group)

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

export function messageSize(body: MessageBody, attachments: { data: Buffer }[]): number {
  return 600 + Buffer.byteLength(body.text) + Buffer.byteLength(body.html) + attachments.reduce((n, a) => n + Math.ceil(a.data.length * 1.37), 0)
}
