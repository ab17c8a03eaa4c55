// The mail tables on their own, in a scratch file, for tests of the mail store and the sync engine.
import Sqlite from 'better-sqlite3'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import type { MailDatabase } from '../../storage/mail.ts'

const MIGRATION = fileURLToPath(new URL('../../storage/migrations/0002_mail.sql', import.meta.url))

export interface ScratchDatabase extends MailDatabase {
  file: string
  close(): void
  /** Closes and removes the scratch folder. */
  remove(): void
}

/** Opens (creating and migrating when new) the mail tables in `file`, or in a new scratch folder. */
export function openMailDatabase(file?: string): ScratchDatabase {
  const folder = file ? undefined : mkdtempSync(join(tmpdir(), 'pelimo-mail-'))
  const path = file ?? join(folder!, 'mail.sqlite')
  const db = new Sqlite(path)
  db.pragma('journal_mode = WAL')
  db.pragma('foreign_keys = ON')
  db.pragma('busy_timeout = 5000')
  db.pragma('synchronous = NORMAL')
  const fresh = !db.prepare("SELECT 1 FROM sqlite_master WHERE name = 'mail_folders'").get()
  if (fresh) db.exec(readFileSync(MIGRATION, 'utf8'))
  return {
    file: path,
    write: (work) => db.transaction(() => work(db)).immediate(),
    read: (work) => work(db),
    close: () => db.open && db.close(),
    remove() {
      if (db.open) db.close()
      if (folder) rmSync(folder, { recursive: true, force: true })
    },
  }
}
