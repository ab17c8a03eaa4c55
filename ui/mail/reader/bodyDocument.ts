// The document a message body is shown in. Mail is written by strangers, so the body never runs in
// the page: it becomes a separate document whose content-security policy allows no script, frame,
// connection, form, base URL, media or remote font, and remote images only after consent. An HTML
// body arrives here already cleaned (`cleanBody`): the policy cannot reach everything markup does.
import { brand } from '@/foundation/platform/brand'

export type ColourMode = 'light' | 'dark' | 'card'

export interface BodyDocumentOptions {
  /** Raised for every new document; the frame attaches only to the current one. */
  revision: number
  remoteImages: boolean
  dark: boolean
}

const ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (ch) => ESCAPES[ch] ?? ch)
}

export function isBlank(html: string | null | undefined): boolean {
  return !html || html.trim() === ''
}

// An address ends at whitespace, a quote or an angle bracket in the raw text: looking for it in the
// raw line (not in its escaped form) keeps "&gt;" and friends out of the link.
const WEB_ADDRESS = /https?:\/\/[^\s<>"']*[^\s<>"'.,;:!?)\]]/gi

function linkify(line: string): string {
  let out = ''
  let last = 0
  for (const match of line.matchAll(WEB_ADDRESS)) {
    const start = match.index ?? 0
    const address = escapeHtml(match[0])
    out += escapeHtml(line.slice(last, start)) + `<a href="${address}">${address}</a>`
    last = start + match[0].length
  }
  return out + escapeHtml(line.slice(last))
}

/** Plain text as HTML: quoted lines nest in quotation blocks, web addresses become links. */
export function plainTextToHtml(text: string): string {
  const lines = text.split('\n').map((line) => {
    const prefix = /^(?:>\s?)+/.exec(line)?.[0] ?? ''
    const depth = (prefix.match(/>/g) ?? []).length
    const content = linkify(line.slice(prefix.length))
    if (depth === 0) return content
    return '<blockquote>'.repeat(depth) + (content === '' ? '&nbsp;' : content) + '</blockquote>'.repeat(depth)
  })
  return `<div class="plain">${lines.join('\n')}</div>`
}

const REMOTE_IMG = /<img\b[^>]*?\ssrc\s*=\s*["']?\s*https?:/i
const REMOTE_URL = /url\(\s*["']?\s*https?:/i

/** Whether the HTML asks for remote images: decides only whether the notice is shown. */
export function hasRemoteContent(html: string): boolean {
  return REMOTE_IMG.test(html) || REMOTE_URL.test(html)
}

/** Every "cid:" reference to a known content id becomes that part's object URL. */
export function substituteCids(html: string, inline: ReadonlyMap<string, string>): string {
  let out = html
  for (const [contentId, url] of inline) {
    if (contentId === '') continue
    out = out.split(`cid:${contentId}`).join(url)
  }
  return out
}

export function contentPolicy(remoteImages: boolean): string {
  const images = remoteImages ? '* data: blob:' : 'data: blob:'
  return (
    `default-src 'none'; img-src ${images}; style-src 'unsafe-inline'; font-src data:; ` +
    `media-src 'none'; form-action 'none'; base-uri 'none'`
  )
}

export function colourMode(dark: boolean, hasHtml: boolean): ColourMode {
  if (!dark) return 'light'
  return hasHtml ? 'card' : 'dark'
}

function styleBlock(mode: ColourMode): string {
  const dark = mode === 'dark'
  const card =
    mode === 'card'
      ? 'background:#fff;border-radius:10px;padding:16px 18px;color:#1d1d1f;'
      : 'padding:2px 0 8px 0;'
  return [
    `:root{color-scheme:${dark ? 'dark' : 'light'};--link:${dark ? brand.accentTextDark : brand.accentText}}`,
    'html{margin:0;padding:0;background:transparent}',
    'body{margin:0;font:14px/1.5 -apple-system,BlinkMacSystemFont,"Segoe UI",Roboto,Helvetica,Arial,sans-serif;' +
      `color:${dark ? '#e8e8ea' : '#1d1d1f'};overflow-wrap:anywhere;word-break:break-word;background:transparent}`,
    `.card{box-sizing:border-box;max-width:100%;overflow-x:auto;${card}}`,
    'a{color:var(--link)}',
    'img{max-width:100%;height:auto}',
    'table{max-width:100%}',
    'pre{white-space:pre-wrap}',
    '.plain{white-space:pre-wrap;font-size:14px}',
    `blockquote{margin:0 0 0 2px;padding-left:12px;border-left:2px solid ${dark ? '#4a4a4f' : '#d0d0d5'};` +
      `color:${dark ? '#b0b0b5' : '#5a5a60'}}`,
  ].join('\n')
}

/**
 * The body content: the HTML body when it has any (as `cleanBody` left it), else the plain text
 * converted; then the inline parts put in place of their "cid:" references.
 */
export function bodyContent(body: { html: string; text: string }, inline: ReadonlyMap<string, string>): string {
  const content = isBlank(body.html) ? plainTextToHtml(body.text ?? '') : body.html
  return substituteCids(content, inline)
}

/**
 * The whole document. The policy is the first element of the head, so nothing the body carries can
 * be parsed before it; the referrer policy follows (the frame's own attribute covers only its
 * navigation, not the images inside); the body is placed after the style block and inside the card.
 */
export function buildBodyDocument(
  body: { html: string; text: string },
  inline: ReadonlyMap<string, string>,
  options: BodyDocumentOptions,
): string {
  const mode = colourMode(options.dark, !isBlank(body.html))
  return (
    '<!doctype html>' +
    `<html data-pelimo-document="${options.revision}"><head>` +
    `<meta http-equiv="Content-Security-Policy" content="${contentPolicy(options.remoteImages)}">` +
    '<meta name="referrer" content="no-referrer">' +
    '<meta charset="utf-8">' +
    `<style>${styleBlock(mode)}</style>` +
    `</head><body><div class="card">${bodyContent(body, inline)}</div></body></html>`
  )
}
