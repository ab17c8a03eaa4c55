// Remote images in the editor. A quoted message may carry tracking pixels that the reader blocked;
// the editor must not fetch them either. Their sources are parked in an attribute while the body is
// on screen and put back in what is saved and sent, so the recipient's copy stays whole.
const PARKED = 'data-remote-src'
const REMOTE = /^https?:\/\//i

function transform(html: string, change: (image: HTMLImageElement) => void): string {
  if (!/<img\b/i.test(html)) return html
  // A parsed document is inert: nothing in it is fetched.
  const doc = new DOMParser().parseFromString(html, 'text/html')
  doc.body.querySelectorAll('img').forEach(change)
  return doc.body.innerHTML
}

/** The body as shown in the editor: web image sources parked, nothing fetched. */
export function hideRemoteImages(html: string): string {
  return transform(html, (image) => {
    const src = image.getAttribute('src') ?? ''
    if (!REMOTE.test(src.trim())) return
    image.setAttribute(PARKED, src)
    image.removeAttribute('src')
  })
}

/** The body as saved and sent: parked sources back in place. */
export function showRemoteImages(html: string): string {
  if (!html.includes(PARKED)) return html
  return transform(html, (image) => {
    const src = image.getAttribute(PARKED)
    if (src === null) return
    image.removeAttribute(PARKED)
    image.setAttribute('src', src)
  })
}
