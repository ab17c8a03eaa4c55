// The pages the service shows in the user's browser at the end of a provider's consent: the question
// that names the Pelimo account about to receive the mailbox, and the outcomes. Every name on them
// comes from outside (a provider, a user) and is escaped; the pages load nothing and run no script.
import type { Reply } from '../../contract/http.ts'

const escapeHtml = (s: string): string => s.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`)

/** `formTarget`: where a form's answer may lead besides the service itself (CSP form-action covers
 * the redirect after the post too). */
function page(status: number, title: string, inner: string, formTarget = ''): Reply {
  return {
    status,
    raw: `<!doctype html><html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width">
<meta name="referrer" content="no-referrer"><title>${escapeHtml(title)}</title>
<style>body{font:16px system-ui,sans-serif;max-width:460px;margin:12vh auto;padding:0 16px;line-height:1.45}
button{font:inherit;padding:8px 14px;margin:6px 8px 6px 0;cursor:pointer}strong{word-break:break-all}</style></head>
<body><h1>${escapeHtml(title)}</h1>${inner}</body></html>`,
    headers: {
      'Content-Type': 'text/html; charset=utf-8',
      'Content-Security-Policy': `default-src 'none'; style-src 'unsafe-inline'; form-action 'self'${formTarget ? ` ${formTarget}` : ''}; frame-ancestors 'none'`,
      'Cache-Control': 'no-store',
      'X-Frame-Options': 'DENY',
    },
  }
}

/** Names the mailbox and the Pelimo account that receives it; nothing is connected before "Connect". */
export function confirmPage(mailbox: string, pelimoAccount: string, completion: string, next: string): Reply {
  const target = new URL(next)
  const formTarget = target.origin === 'null' ? target.protocol : target.origin
  return page(200, 'Connect this mailbox to Pelimo?', `<p><strong>${escapeHtml(mailbox)}</strong> will be added to the Pelimo account
<strong>${escapeHtml(pelimoAccount)}</strong>.</p><p>If that is not your Pelimo account, cancel: whoever holds it would read and send your mail.</p>
<form method="post" action="confirm"><input type="hidden" name="completion" value="${escapeHtml(completion)}">
<button type="submit" name="decision" value="allow">Connect</button><button type="submit" name="decision" value="deny">Cancel</button></form>`, formTarget)
}

export function cancelledPage(): Reply {
  return page(200, 'Nothing was connected', '<p>You can close this page and return to Pelimo.</p>')
}

export function failedPage(status: number, message: string): Reply {
  return page(status, 'The mailbox could not be connected', `<p>${escapeHtml(message)}</p><p>Close this page and start again from Pelimo.</p>`)
}
