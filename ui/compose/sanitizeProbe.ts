// Test entry: the sanitiser and an independent check of its output, bundled for a browser page.
import { KEPT_ELEMENTS, sanitizeHtml } from './sanitize'
import { isSafeImageSource, isSafeLink } from './text'

export { sanitizeHtml }

/** What a sanitised body must not hold: elements off the list, or attributes off their rules. */
export function inertProblems(html: string): string[] {
  const problems: string[] = []
  const doc = new DOMParser().parseFromString(`<body>${html}</body>`, 'text/html')
  const kept = new Set<string>(KEPT_ELEMENTS)
  for (const element of Array.from(doc.body.querySelectorAll('*'))) {
    const tag = element.tagName.toLowerCase()
    if (!kept.has(tag)) problems.push(`element ${tag}`)
    for (const attribute of Array.from(element.attributes)) {
      const allowed =
        (tag === 'a' && attribute.name === 'href' && isSafeLink(attribute.value)) ||
        (tag === 'img' && attribute.name === 'alt') ||
        (tag === 'img' && attribute.name === 'src' && isSafeImageSource(attribute.value))
      if (!allowed) problems.push(`${tag}[${attribute.name}=${attribute.value}]`)
    }
  }
  return problems
}
