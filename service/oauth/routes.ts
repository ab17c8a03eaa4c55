// The two pages of an OAuth flow the user's browser comes to (service/oauth/flow.ts): the provider's
// redirect back, and the answer to the page that names the receiving Pelimo account. Neither carries a
// Pelimo session; the flow's one-time values are what they are judged by.
import type { Router } from '../../contract/http.ts'
import type { OAuthFlow } from './flow.ts'

export function oauthPageRoutes(router: Router, flow: OAuthFlow): void {
  router
    .add('GET', '/oauth/:provider/callback', (request) => flow.callback(request.params.provider!, request.query))
    .add('POST', '/oauth/:provider/confirm', async (request) => {
      const form = new URLSearchParams((await request.bytes(16 * 1024)).toString('utf8'))
      return flow.confirm(request.params.provider!, form)
    })
}
