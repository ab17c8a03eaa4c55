// Text helpers of the composer: the HTML escape, the link test, plain text to the editor's HTML and
// the plain-text alternative of a body. Pure functions; `htmlToText` parses with the page's DOM.

const ESCAPES: Record<string, string> = {
  '&': '&amp;',
  '<': '&lt;',
  '>': '&gt;',
  '"': '&quot;',
  "'": '&#39;',
}

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (char) => ESCAPES[char]!)
}

// U+0000 to U+001F and U+007F: a link holding any of them is refused, wherever it sits.
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f]/

/** Only web and mail links are let through; everything else (javascript:, data:, file:) is refused. */
export function isSafeLink(url: string): boolean {
  if (CONTROL.test(url)) return false
  return /^(?:https?:\/\/|mailto:)/i.test(url.trim())
}

/** The image sources a body may keep: web images, inline parts and base64 data URLs of images. */
export function isSafeImageSource(src: string): boolean {
  return /^(?:https?:\/\/|cid:|data:image\/(?:png|jpe?g|gif|webp|avif|bmp);base64,)/i.test(src)
}

// An address is searched in the raw line, before escaping, and stops at characters that cannot be
// part of a written address (quotes and angle brackets): escaping first would make "<…>" entities
// part of the link.
const WEB_ADDRESS = /https?:\/\/[^\s<>"']*[^\s<>"'.,;:!?)\]]/gi

/** One line of plain text as escaped HTML, its web addresses as links. */
function linkify(line: string): string {
  let html = ''
  let last = 0
  for (const match of line.matchAll(WEB_ADDRESS)) {
    const address = escapeHtml(match[0])
    html += escapeHtml(line.slice(last, match.index)) + `<a href="${address}">${address}</a>`
    last = match.index + match[0].length
  }
  return html + escapeHtml(line.slice(last))
}

const QUOTE_MARKERS = /^(?:>\s?)+/

/** Plain text (with "> " quote markers) as the editor's HTML: one `div` per line, quotes nested. */
export function textToHtml(text: string): string {
  const lines = text.replace(/\r\n/g, '\n').split('\n')
  let depth = 0
  let html = ''
  for (const line of lines) {
    const markers = QUOTE_MARKERS.exec(line)?.[0] ?? ''
    const lineDepth = markers.split('>').length - 1
    while (depth < lineDepth) {
      html += '<blockquote>'
      depth += 1
    }
    while (depth > lineDepth) {
      html += '</blockquote>'
      depth -= 1
    }
    const content = linkify(line.slice(markers.length))
    html += content === '' ? '<div><br></div>' : `<div>${content}</div>`
  }
  while (depth > 0) {
    html += '</blockquote>'
    depth -= 1
  }
  return html
}

const BLOCKS = new Set(['P', 'DIV', 'LI', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'PRE', 'TR', 'TABLE', 'UL', 'OL', 'BLOCKQUOTE'])

// The signature delimiter keeps its trailing space: mail readers recognise "-- " exactly.
const SIGNATURE_DELIMITER = /^((?:> )*)-- $/

/** The plain-text alternative of an HTML body: lines, "> " for quotes, list markers, link targets. */
export function htmlToText(html: string): string {
  const doc = new DOMParser().parseFromString(html, 'text/html')
  const lines: string[] = []
  let current = ''
  let depth = 0
  let preformatted = 0

  const finishLine = (): void => {
    lines.push('> '.repeat(depth) + current)
    current = ''
  }
  const hasText = (): boolean => current.trim() !== ''

  const walk = (node: Node): void => {
    if (node.nodeType === Node.TEXT_NODE) {
      const text = node.nodeValue ?? ''
      if (preformatted > 0) {
        // Inside PRE the line breaks are the text's own.
        const parts = text.replace(/\r\n/g, '\n').split('\n')
        parts.forEach((part, index) => {
          if (index > 0) finishLine()
          current += part
        })
      } else {
        current += text.replace(/\s+/g, ' ')
      }
      return
    }
    if (node.nodeType !== Node.ELEMENT_NODE) return
    const element = node as Element
    const tag = element.tagName
    if (tag === 'STYLE' || tag === 'SCRIPT') return
    if (tag === 'BR') {
      finishLine()
      return
    }
    if (tag === 'A') {
      const text = element.textContent ?? ''
      current += text.replace(/\s+/g, ' ')
      const href = element.getAttribute('href') ?? ''
      if (href !== '' && href !== text && !text.includes(href)) current += ` (${href})`
      return
    }
    if (tag === 'IMG') {
      const alt = element.getAttribute('alt') ?? ''
      if (alt !== '') current += `[${alt}]`
      return
    }
    const block = BLOCKS.has(tag)
    if (block && hasText()) finishLine()
    if (tag === 'LI') {
      const parent = element.parentElement
      if (parent?.tagName === 'OL') current += `${Array.from(parent.children).indexOf(element) + 1}. `
      else current += '• '
    }
    if (tag === 'BLOCKQUOTE') depth += 1
    if (tag === 'PRE') preformatted += 1
    for (const child of Array.from(element.childNodes)) walk(child)
    if (tag === 'PRE') preformatted -= 1
    if (block) finishLine()
    if (tag === 'BLOCKQUOTE') depth -= 1
  }

  for (const child of Array.from(doc.body.childNodes)) walk(child)
  if (hasText()) finishLine()

  return lines
    .map((line) => (SIGNATURE_DELIMITER.test(line) ? line : line.replace(/[ \t]+$/, '')))
    .join('\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim()
}
