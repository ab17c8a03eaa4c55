// Connecting a mailbox through an OAuth provider.
import { path } from './path'
import { api, type ServiceClient } from './serviceClient'
import type { OAuthProvider, OAuthProvidersReply, OAuthStartReply } from './records'

export function createOauthApi(client: ServiceClient) {
  return {
    providers: () => client.get<OAuthProvidersReply>('/oauth/providers'),
    /** `email` is the address typed so far, possibly empty: the provider pre-fills its sign-in page. */
    start: (provider: OAuthProvider, email: string) => client.post<OAuthStartReply>(path`/oauth/${provider}/start`, { email }),
  }
}

export type OauthApi = ReturnType<typeof createOauthApi>

export const oauthApi: OauthApi = createOauthApi(api)
