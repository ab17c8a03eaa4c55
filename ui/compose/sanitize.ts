// The composer's HTML allow-list. The parsing and the walk are DOMPurify's, so that mutation XSS and
// parser differentials are handled by a sanitiser the whole web relies on; this module only states
// which elements and attributes a message body may keep.
import DOMPurify from 'dompurify'
import { isSafeImageSource, isSafeLink } from './text'

/** Kept with their content; every attribute but those of `keepAttribute` is removed. */
export const KEPT_ELEMENTS = [
  'a', 'b', 'strong', 'i', 'em', 'u', 's', 'br', 'p', 'div', 'ul', 'ol', 'li', 'blockquote', 'img', 'span',
  'h1', 'h2', 'h3', 'pre', 'code', 'hr', 'table', 'tbody', 'thead', 'tfoot', 'tr', 'td', 'th',
] as const

/** Removed together with everything inside. Any other element is replaced by its children. */
export const REMOVED_ELEMENTS = [
  'script', 'style', 'iframe', 'object', 'embed', 'svg', 'math', 'template', 'link', 'meta', 'base',
  'input', 'button', 'textarea', 'select',
] as const

function keepAttribute(tag: string, name: string, value: string): boolean {
  if (tag === 'a') return name === 'href' && isSafeLink(value)
  if (tag === 'img') return name === 'alt' || (name === 'src' && isSafeImageSource(value))
  return false
}

// A purifier of our own, so that these hooks never reach other users of DOMPurify on the page.
let purifier: ReturnType<typeof DOMPurify> | null = null

function composerPurifier(): ReturnType<typeof DOMPurify> {
  if (purifier) return purifier
  const instance = DOMPurify(window)
  instance.addHook('uponSanitizeAttribute', (node, data) => {
    // DOMPurify hands the hook a trimmed value; the link test must also see what it trimmed away
    // (a leading control character is a refusal).
    const raw = node.getAttribute(data.attrName) ?? data.attrValue
    if (!keepAttribute(node.nodeName.toLowerCase(), data.attrName, raw)) data.keepAttr = false
  })
  purifier = instance
  return instance
}

/** The HTML reduced to the allow-list: unknown elements unwrapped, dangerous ones dropped whole. */
export function sanitizeHtml(html: string): string {
  return composerPurifier().sanitize(html, {
    ALLOWED_TAGS: [...KEPT_ELEMENTS, '#comment'],
    ALLOWED_ATTR: ['href', 'src', 'alt'],
    FORBID_CONTENTS: [...REMOVED_ELEMENTS],
    KEEP_CONTENT: true,
    ALLOW_DATA_ATTR: false,
    ALLOW_ARIA_ATTR: false,
    WHOLE_DOCUMENT: false,
    RETURN_TRUSTED_TYPE: false,
  })
}
