// The mailboxes the composer can send from. Asked of the service on each opening, so that a
// mailbox added a moment ago can be chosen; without a reply the composer still opens, with none.
import { accountsApi } from '@/foundation/platform/accountsApi'
import type { MailAccount } from '@/foundation/platform/records'

export async function loadComposeAccounts(): Promise<MailAccount[]> {
  return accountsApi.list().catch(() => [])
}
