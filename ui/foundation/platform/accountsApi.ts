// The user's connected mailboxes.
import { path } from './path'
import { api, type ServiceClient } from './serviceClient'
import type { AccountChanges, AccountCreation, AutoconfigReply, MailAccount } from './records'

export function createAccountsApi(client: ServiceClient) {
  return {
    autoconfig: (email: string) => client.post<AutoconfigReply>('/mail/autoconfig', { email }),
    list: () => client.get<MailAccount[]>('/mail/accounts'),
    create: (account: AccountCreation) => client.post<void>('/mail/accounts', account),
    update: (id: string, changes: AccountChanges) => client.patch<MailAccount>(path`/mail/accounts/${id}`, changes),
    updatePassword: (id: string, password: string) => client.put<void>(path`/mail/accounts/${id}/credentials`, { password }),
    remove: (id: string) => client.delete<void>(path`/mail/accounts/${id}`),
    sync: (id: string) => client.post<void>(path`/mail/accounts/${id}/sync`),
  }
}

export type AccountsApi = ReturnType<typeof createAccountsApi>

export const accountsApi: AccountsApi = createAccountsApi(api)
