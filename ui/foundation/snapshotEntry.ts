// The entry page's first frame: built on its own and inlined into the entry page's body (see the
// build's "startup snapshot" step), it runs before any module loads. It paints the stored session's
// snapshot in place of the splash, and when that session will open the mail workspace it starts
// loading the workspace's code at once rather than after the application's entry has run.
import { opensMail, paintStoredSnapshot, storedToken } from './snapshot'

/** The mail page's files (scripts and style sheets), written in by the build. */
declare const __PELIMO_MAIL_PAGE_FILES__: string[]

function preloadMailPage(doc: Document): void {
  const files = typeof __PELIMO_MAIL_PAGE_FILES__ === 'undefined' ? [] : __PELIMO_MAIL_PAGE_FILES__
  for (const href of files) {
    const link = doc.createElement('link')
    link.rel = href.endsWith('.css') ? 'preload' : 'modulepreload'
    if (href.endsWith('.css')) link.as = 'style'
    link.href = href
    doc.head.append(link)
  }
}

try {
  if (storedToken() !== null && opensMail(location)) preloadMailPage(document)
  paintStoredSnapshot(document)
} catch {
  // The splash stays; the workspace comes as it always did.
}
