// The SQLite database in the data folder: one connection that writes (every change goes through it, in a
// transaction), WAL so readers never wait for it, and numbered migrations run in order at start.
import Sqlite from 'better-sqlite3'
import { mkdirSync, readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'

export type Connection = Sqlite.Database

export const DATABASE_FILE = 'pelimo.sqlite'
const MIGRATIONS_DIR = fileURLToPath(new URL('./migrations', import.meta.url))
const MIGRATION_NAME = /^(\d{4})_([a-z0-9_]+)\.sql$/

export interface Migration {
  version: number
  name: string
  sql: string
}

/** The migrations shipped with the service, in the order they run. */
export function bundledMigrations(dir = MIGRATIONS_DIR): Migration[] {
  const found = readdirSync(dir)
    .map((file) => ({ file, match: MIGRATION_NAME.exec(file) }))
    .filter((entry): entry is { file: string; match: RegExpExecArray } => entry.match !== null)
    .map(({ file, match }) => ({ version: Number(match[1]), name: match[2]!, sql: readFileSync(join(dir, file), 'utf8') }))
    .sort((a, b) => a.version - b.version)
  for (let i = 1; i < found.length; i++) {
    if (found[i]!.version === found[i - 1]!.version) throw new Error(`Two migrations share the number ${found[i]!.version}`)
  }
  return found
}

export class Database {
  /** The one connection that writes. Node runs one piece of JavaScript at a time and better-sqlite3 is
   * synchronous, so a transaction on it never interleaves with another. */
  readonly writer: Connection

  private constructor(readonly file: string) {
    this.writer = new Sqlite(file)
    this.writer.pragma('journal_mode = WAL')
    this.writer.pragma('foreign_keys = ON')
    this.writer.pragma('busy_timeout = 5000')
    this.writer.pragma('synchronous = NORMAL')
    // 2 MB of page cache rather than the build's 16 MB: the pages a list or a sync touches are few and
    // the system's file cache holds the rest, and the service's resident memory stays small.
    this.writer.pragma('cache_size = -2000')
  }

  /** Opens (creating if needed) the database in `dataDir` and brings its schema up to date. */
  static open(dataDir: string, migrations: Migration[] = bundledMigrations()): Database {
    mkdirSync(dataDir, { recursive: true, mode: 0o700 })
    const database = new Database(join(dataDir, DATABASE_FILE))
    try {
      database.migrate(migrations)
    } catch (error) {
      database.close()
      throw error
    }
    return database
  }

  /** Runs `work` as one transaction on the writer: all of it is kept, or none of it. */
  write<T>(work: (db: Connection) => T): T {
    return this.writer.transaction(() => work(this.writer)).immediate()
  }

  /** Reads on the same connection, so a read sees every write made before it. */
  read<T>(work: (db: Connection) => T): T {
    return work(this.writer)
  }

  /** The versions that have run, oldest first. */
  appliedMigrations(): number[] {
    return this.writer.prepare('SELECT version FROM schema_migrations ORDER BY version').pluck().all() as number[]
  }

  private migrate(migrations: Migration[]): void {
    this.writer.exec(`CREATE TABLE IF NOT EXISTS schema_migrations (
      version INTEGER PRIMARY KEY,
      name TEXT NOT NULL,
      applied_at INTEGER NOT NULL
    )`)
    const applied = new Set(this.appliedMigrations())
    const newest = Math.max(0, ...applied)
    const known = Math.max(0, ...migrations.map((m) => m.version))
    if (newest > known) {
      throw new Error(`The database in ${this.file} was written by a newer version of the service (schema ${newest}, this one knows ${known})`)
    }
    for (const migration of migrations) {
      if (applied.has(migration.version)) continue
      // Each migration and its record in one transaction: a failure leaves the schema as it was.
      this.write((db) => {
        db.exec(migration.sql)
        db.prepare('INSERT INTO schema_migrations (version, name, applied_at) VALUES (?, ?, ?)').run(migration.version, migration.name, Date.now())
      })
    }
  }

  close(): void {
    if (this.writer.open) this.writer.close()
  }
}
