// The IMAP side the service runs with: the login check, the synchronisation engine and the user's mail
// operations, over the mail tables of the service's database.
import { probeImap } from '../imap/access.ts'
import { SyncEngine } from '../imap/engine.ts'
import { MailOperations } from '../mail/operations.ts'
import type { MailSide } from '../main.ts'
import { SqliteMailStore } from '../storage/mail.ts'

export { probeImap }

export const imapSide: MailSide = {
  probe: probeImap,
  start({ database, events, status, log, ownAddresses }) {
    const mail = new SqliteMailStore(database)
    const engine = new SyncEngine({ mail, events, status, log })
    return { engine, operations: new MailOperations(mail, engine, ownAddresses), dropMail: (accountId) => mail.dropAccount(accountId) }
  },
}
