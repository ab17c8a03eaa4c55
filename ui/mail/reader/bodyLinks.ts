// What a click on a link inside a message body does. Bodies are written by strangers: a link may
// open a conversation in the workspace or start a message to an address, but it must never drive
// the UI's other screens (a password reset or address confirmation page, a prefilled composer
// behind a web link), so those leave through the system browser like any other web page.
import { resolveAppLink } from '@/foundation/appLinks'

export type BodyLinkAction =
  | { kind: 'app'; link: string }
  | { kind: 'outside'; url: string }
  | { kind: 'none' }

const FOLLOWED = /^(?:https?|mailto|tel|pelimo):/i
const MAIL_PATH = /^\/mail(?:[/?]|$)/

/**
 * A phone link as the number alone: whatever follows it (";" parameters, a "?" query, a fragment)
 * is for the program that dials, and a stranger has no business instructing it.
 */
export function phoneNumberOnly(link: string): string {
  return 'tel:' + link.slice(link.indexOf(':') + 1).split(/[;?#]/, 1)[0]
}

/** Decides what the link `href` (an anchor's attribute as written) does; `base` judges app links. */
export function bodyLinkAction(href: string | null | undefined, base: string): BodyLinkAction {
  const link = (href ?? '').trim()
  if (!FOLLOWED.test(link)) return { kind: 'none' }
  const scheme = link.slice(0, link.indexOf(':')).toLowerCase()
  if (scheme === 'mailto') return resolveAppLink(link, base) === null ? { kind: 'none' } : { kind: 'app', link }
  if (scheme === 'tel') return { kind: 'outside', url: phoneNumberOnly(link) }
  const path = resolveAppLink(link, base)
  if (path !== null && MAIL_PATH.test(path)) return { kind: 'app', link }
  // Our own scheme handed to the system would only come back to us.
  if (scheme === 'pelimo') return { kind: 'none' }
  return { kind: 'outside', url: link }
}

const XLINK = 'http://www.w3.org/1999/xlink'

/**
 * Takes the address off every link of a body document that must do nothing when clicked. WebKit
 * (the desktop shell's engine) runs no event listener at all in a document that may not run script,
 * the reader's own included, so there a click is left to the engine and the shell's navigation
 * policy; a relative link would load the application's own pages into the frame. Without an address
 * a link does nothing in any engine. The address is kept as `data-inert-href` for reading.
 */
export function defuseLinks(doc: Document, base: string): void {
  for (const link of Array.from(doc.querySelectorAll('a, area'))) {
    const href = link.getAttribute('href')
    if (href !== null && bodyLinkAction(href, base).kind !== 'none') continue
    if (href !== null) link.setAttribute('data-inert-href', href)
    link.removeAttribute('href')
    link.removeAttributeNS(XLINK, 'href')
  }
}
