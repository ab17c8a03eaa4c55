// The preview text of a message, the same in every service: what the list shows under the subject.

/** Plain text of an HTML body: without styles, scripts and tags, the common entities read, spaces folded. */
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

/** The first 160 characters of the text (of the HTML when there is no text), quoted lines left out. */
export function snippetOf(body: { text: string; html: string }): string {
  const plain = (body.text || htmlToText(body.html))
    .split('\n')
    .filter((line) => !line.startsWith('>'))
    .join(' ')
    .replace(/\s+/g, ' ')
    .trim()
  return plain.length > 160 ? `${plain.slice(0, 157)}…` : plain
}
