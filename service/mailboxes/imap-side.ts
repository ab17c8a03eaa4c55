// The IMAP side the service runs with: the login check, the synchronisation engine and the user's mail
// operations, over the mail tables of the service's database.
import { probeImap } from '../imap/access.ts'
import { SyncEngine } from '../imap/engine.ts'
import { Drafts } from '../mail/drafts.ts'
import { MailOperations } from '../mail/operations.ts'
import { Sending } from '../mail/send.ts'
import type { MailSide } from '../main.ts'
import { SqliteMailStore } from '../storage/mail.ts'

export { probeImap }

export const imapSide: MailSide = {
  probe: probeImap,
  start({ database, events, status, log, ownAddresses, submission }) {
    const mail = new SqliteMailStore(database)
    const engine = new SyncEngine({ mail, events, status, log })
    const drafts = new Drafts({ submission, mail, engine, database })
    return {
      engine,
      operations: new MailOperations(mail, engine, ownAddresses),
      sending: new Sending({ submission, mail, engine, database, log, consumeDraft: (user, draftId) => drafts.consume(user, draftId) }),
      drafts,
      dropMail: (accountId) => mail.dropAccount(accountId),
    }
  },
}
