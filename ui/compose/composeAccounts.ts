// The mailboxes the composer can send from: the mail store's list once it holds one; before the
// workspace has loaded (a link or the tray opened the composer first) they are asked of the
// service, and without a reply the composer still opens, with none.
import { accountsApi } from '@/foundation/platform/accountsApi'
import type { MailAccount } from '@/foundation/platform/records'

export async function loadComposeAccounts(known: readonly MailAccount[]): Promise<MailAccount[]> {
  if (known.length > 0) return [...known]
  return accountsApi.list().catch(() => [])
}
