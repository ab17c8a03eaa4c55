// The OAuth providers' consent pages, played by the stand-in itself: "Allow" connects the mailbox (or
// renews one already connected) and sends the browser on to the client's /oauth/complete page.
import { notFound } from '../contract/errors.ts'
import type { Router } from '../contract/http.ts'
import type { ServiceState } from './state.ts'

const escapeHtml = (s: string) => s.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`)

function consentPage(provider: string, state: string, email: string): string {
  const name = provider === 'google' ? 'Google' : 'Microsoft'
  return `<!doctype html><html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width">
<title>Sign in with ${name}</title><style>body{font:16px system-ui,sans-serif;max-width:420px;margin:12vh auto;padding:0 16px}
input,button{font:inherit;padding:8px 12px;margin:6px 0}input{width:100%;box-sizing:border-box}button{cursor:pointer}</style></head>
<body><h1>${name}</h1><p>Pelimo wants to read, send and organise your mail.</p>
<form method="post"><input type="hidden" name="state" value="${escapeHtml(state)}">
<label>E-mail address<input type="email" name="email" required value="${escapeHtml(email)}"></label>
<button type="submit" name="decision" value="allow">Allow</button> <button type="submit" name="decision" value="deny" formnovalidate>Cancel</button>
</form></body></html>`
}

export function oauthConsentRoutes(router: Router, state: ServiceState): void {
  router
    .add('GET', '/oauth/:provider/authorize', (request) => {
      const pending = state.oauthPending(request.query.get('state') ?? '')
      if (!pending || pending.provider !== request.params.provider) throw notFound('Sign-in request')
      return {
        status: 200,
        raw: consentPage(pending.provider, request.query.get('state')!, pending.email),
        headers: { 'Content-Type': 'text/html; charset=utf-8', 'Content-Security-Policy': "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'" },
      }
    })
    .add('POST', '/oauth/:provider/authorize', async (request) => {
      const form = new URLSearchParams((await request.bytes()).toString('utf8'))
      const oauthState = form.get('state') ?? ''
      const pending = state.oauthPending(oauthState)
      if (!pending || pending.provider !== request.params.provider) throw notFound('Sign-in request')
      if (form.get('decision') === 'allow') state.oauthComplete(oauthState, form.get('email') ?? '')
      else state.oauthDiscard(oauthState)
      return { status: 303, headers: { Location: `${state.options.origin}/oauth/complete` }, raw: '' }
    })
}
