// The reader's clean-up of an HTML body before it becomes the frame's document. The body document's
// policy blocks scripts and fetches, but not everything a stranger's markup can do: a nested frame
// (a `srcdoc` document written inside an attribute, out of reach of any text filter) is not held to
// `frame-src`, and inside it resource hints, links and a referrer choice act on their own. So the
// body is parsed and walked by DOMPurify, the one sanitiser the UI uses, with the reader's rules:
// formatting stays, nested documents and head elements go.
import DOMPurify from 'dompurify'
import { plainTextToHtml } from './bodyDocument'

/** Elements that open a document of their own inside the body: removed with all they hold. */
export const NESTED_CONTEXTS = ['iframe', 'frame', 'frameset', 'object', 'embed', 'portal', 'fencedframe'] as const

// A link element fetches or hints (Chromium holds neither prefetches nor hints to the policy), a
// meta element can refresh the frame or choose to send the referrer, a base element moves every
// relative address. None of them does anything a reader of the message wants.
const HEAD_ELEMENTS = ['link', 'meta', 'base'] as const

// `srcdoc` writes a document, `referrerpolicy` sends the referrer for one element, `ping` reports a
// click to a third party.
const REMOVED_ATTRIBUTES = ['srcdoc', 'referrerpolicy', 'ping'] as const

// DOMPurify's own list of addresses plus the app's scheme, which a body may use to open another
// message (the click is judged again when it happens).
const ALLOWED_URI = /^(?:(?:(?:f|ht)tps?|mailto|tel|callto|sms|cid|xmpp|matrix|pelimo):|[^a-z]|[a-z+.\-]+(?:[^a-z+.\-:]|$))/i

const FORBIDDEN = [...NESTED_CONTEXTS, ...HEAD_ELEMENTS]
const FORBIDDEN_SELECTOR = [...FORBIDDEN, ...REMOVED_ATTRIBUTES.map((name) => `[${name}]`)].join(',')

let purifier: ReturnType<typeof DOMPurify> | null = null

function readerPurifier(): ReturnType<typeof DOMPurify> {
  // An instance of our own, so the composer's hooks never apply here and ours never there.
  purifier ??= DOMPurify(window)
  return purifier
}

function purify(html: string): string {
  return readerPurifier().sanitize(html, {
    // A body is a whole document more often than not: its leading style block must land in the
    // body (where the frame shows it) rather than in a head that is thrown away.
    FORCE_BODY: true,
    FORBID_TAGS: [...FORBIDDEN],
    ADD_FORBID_CONTENTS: [...NESTED_CONTEXTS],
    FORBID_ATTR: [...REMOVED_ATTRIBUTES],
    ALLOWED_URI_REGEXP: ALLOWED_URI,
    // Markup-like text in a style block is how old mail hides its rules from older readers
    // ("<!-- ... -->"); dropping such blocks would unstyle those messages. What this protects
    // against is re-parsing turning text into elements, which `survivors` checks below on the
    // exact text the frame will parse.
    SAFE_FOR_XML: false,
    WHOLE_DOCUMENT: false,
    RETURN_TRUSTED_TYPE: false,
  })
}

/** Elements and attributes that must not be in the body as the frame will parse it. */
function survivors(html: string): number {
  const doc = new DOMParser().parseFromString(`<!doctype html><html><head></head><body><div>${html}</div></body></html>`, 'text/html')
  return doc.body.querySelectorAll(FORBIDDEN_SELECTOR).length
}

/**
 * The HTML body as the reader shows it: formatting, images and links kept; nested documents, head
 * elements, scripts and event handlers removed. The result is parsed once more in the place the
 * frame puts it; should anything forbidden come back there (markup that parses differently the
 * second time), the body is shown as its text instead.
 */
export function cleanBody(html: string): string {
  const clean = purify(html)
  if (survivors(clean) === 0) return clean
  return plainTextToHtml(new DOMParser().parseFromString(clean, 'text/html').body.textContent ?? '')
}
