// What "Continue draft" opens when the saved draft cannot be found: a new message filled from the
// draft message as the mail server holds it.
import type { ComposeDraft } from '@/foundation/ui'
import type { Message } from '@/foundation/platform/records'
import { isBlank } from './bodyDocument'

/** The visible text of an HTML body, read in an inert document (nothing in it loads or runs). */
export function htmlToText(html: string): string {
  const doc = new DOMParser().parseFromString(html, 'text/html')
  for (const block of Array.from(doc.querySelectorAll('br, p, div, li, tr, h1, h2, h3, h4, h5, h6, blockquote'))) {
    block.append(doc.createTextNode('\n'))
  }
  for (const hidden of Array.from(doc.querySelectorAll('style, script, template, head'))) hidden.remove()
  return (doc.body?.textContent ?? '').replace(/\n{3,}/g, '\n\n').trim()
}

export function draftFallback(message: Message): ComposeDraft {
  const text = isBlank(message.body?.text) && !isBlank(message.body?.html) ? htmlToText(message.body.html) : (message.body?.text ?? '')
  return {
    mode: 'new',
    accountId: message.accountId,
    to: message.to ?? [],
    cc: message.cc ?? [],
    subject: message.subject ?? '',
    text,
  }
}
