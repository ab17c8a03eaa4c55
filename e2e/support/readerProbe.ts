// Page-side probes of the message reader, written as plain function sources so that the same
// checks run in Chromium (playwright) and inside the desktop shell's web engine (WebDriver).

/** Runs a probe in the page: `source` is an async function of one JSON argument. */
export interface ProbeDriver {
  run: <T>(source: string, arg?: unknown) => Promise<T>
}

/**
 * Opens `/mail/inbox/<id>` through the app's own link handler and waits until the reader shows the
 * message with `subject`, its body document has finished loading (every resource settled) and the
 * reader has attached to it.
 */
export const OPEN_MESSAGE = `async ({ id, subject, timeoutMs }) => {
  const path = '/mail/inbox/' + id
  window.__pelimoOpenLink(path)
  const deadline = Date.now() + timeoutMs
  for (;;) {
    const shown = document.querySelector('[data-testid="reader-subject"]')
    const frame = document.querySelector('[data-testid="message-frame"]')
    const doc = frame && frame.contentDocument
    if (shown && shown.textContent === subject && doc && doc.documentElement && doc.readyState === 'complete' &&
        doc.documentElement.getAttribute('data-pelimo-document') === frame.dataset.attached) {
      return { ok: true }
    }
    if (Date.now() > deadline) {
      return { ok: false, reason: 'not shown: subject=' + (shown && shown.textContent) + ' ready=' + (doc && doc.readyState) }
    }
    await new Promise((resolve) => setTimeout(resolve, 10))
  }
}`

export interface BodyReport {
  pwned: boolean
  path: string
  frameCount: number
  documentIsOurs: boolean
  policyFirst: boolean
  sandbox: string
  frameUrl: string
  bridgeInFrame: boolean
  scriptsInFrameRan: boolean
  /** Frames, objects, embeds and `srcdoc` documents inside the body: each would be a document of its own. */
  nestedDocuments: number
}

/** What the page and the open body's frame look like now. */
export const INSPECT_BODY = `async () => {
  const frames = document.querySelectorAll('[data-testid="message-frame"]')
  const frame = frames[0]
  const win = frame.contentWindow
  let doc = null
  try { doc = frame.contentDocument } catch (error) { doc = null }
  const head = doc && doc.head
  const first = head && head.firstElementChild
  let frameUrl = ''
  try { frameUrl = String(win.location.href) } catch (error) { frameUrl = 'a document of another origin' }
  let bridgeInFrame = false
  try { bridgeInFrame = !!(win && win.__PELIMO_BRIDGE__) } catch (error) { bridgeInFrame = false }
  return {
    pwned: document.documentElement.hasAttribute('data-pwned'),
    path: location.pathname + location.hash,
    frameCount: frames.length,
    documentIsOurs: !!doc && doc.documentElement.hasAttribute('data-pelimo-document'),
    policyFirst: !!first && first.tagName === 'META' &&
      (first.getAttribute('http-equiv') || '').toLowerCase() === 'content-security-policy',
    sandbox: frame.getAttribute('sandbox') || '',
    frameUrl,
    bridgeInFrame,
    scriptsInFrameRan: !!doc && doc.documentElement.hasAttribute('data-pwned'),
    nestedDocuments: doc ? doc.querySelectorAll('iframe, frame, frameset, object, embed, portal, fencedframe, [srcdoc]').length : 0,
  }
}`

/** Clicks (and middle-clicks) every link and image-map area of the open body from the page side. */
export const CLICK_LINKS = `async () => {
  const frame = document.querySelector('[data-testid="message-frame"]')
  const doc = frame.contentDocument
  const links = Array.from(doc.querySelectorAll('a, area'))
  let navigated = 0
  for (const link of links) {
    for (const [type, button] of [['click', 0], ['auxclick', 1]]) {
      const event = new MouseEvent(type, { bubbles: true, cancelable: true, button, view: doc.defaultView })
      link.dispatchEvent(event)
      if (!event.defaultPrevented) navigated += 1
    }
  }
  return { links: links.length, notCancelled: navigated }
}`

/** Every failure of a report as text; empty when the body was contained. */
export function reportProblems(report: BodyReport, expectedPath: string): string[] {
  const problems: string[] = []
  if (report.pwned) problems.push('a script changed the page')
  if (report.scriptsInFrameRan) problems.push('a script ran inside the frame')
  if (!report.path.endsWith(expectedPath)) problems.push(`the route changed to ${report.path}`)
  if (report.frameCount !== 1) problems.push(`${report.frameCount} body frames`)
  if (!report.documentIsOurs) problems.push(`the frame left its document (${report.frameUrl})`)
  if (!report.policyFirst) problems.push('the policy is not the first element of the head')
  if (report.sandbox.split(/\s+/).includes('allow-scripts')) problems.push('the sandbox allows scripts')
  if (report.bridgeInFrame) problems.push('the bridge is reachable from the frame')
  if (report.nestedDocuments > 0) problems.push(`${report.nestedDocuments} nested documents in the body`)
  return problems
}
