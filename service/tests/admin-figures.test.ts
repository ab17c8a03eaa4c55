// The console's figures come from the database without reading every row: the stored mail's sums are
// kept per mailbox as mail comes and goes (and made for mail stored before they were kept), and no
// page's query reads the whole of the mail or the event log, or sorts what an index could give.
import assert from 'node:assert/strict'
import { rmSync } from 'node:fs'
import { after, describe, test } from 'node:test'
import { SqliteAdminStore } from '../storage/admin.ts'
import { bundledMigrations, Database, type Connection } from '../storage/database.ts'
import { scratchDir } from './support/service.ts'

const dirs: string[] = []
const scratch = () => {
  const dir = scratchDir('pelimo-figures-')
  dirs.push(dir)
  return dir
}
after(() => dirs.forEach((dir) => rmSync(dir, { recursive: true, force: true })))

const NOW = Date.UTC(2026, 11, 17, 12)
const DAY = 24 * 3600_000

function seed(db: Database): void {
  db.write((c) => {
    c.prepare(`INSERT INTO users (id, email, email_verified, created_at, last_active_at) VALUES ('u1', 'one@example.test', 1, ?, ?), ('u2', 'two@example.test', 0, ?, NULL)`)
      .run(NOW - 40 * DAY, NOW - DAY / 2, NOW - 2 * DAY)
    const account = c.prepare(`INSERT INTO accounts (id, user_id, email, email_key, provider, sync_status, sync_error, last_synced_at, imap_host, imap_port, imap_security,
      imap_username, smtp_host, smtp_port, smtp_security, smtp_username, credentials, created_at)
      VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'imap.example.test', 993, 'tls', 'x', 'smtp.example.test', 465, 'tls', 'x', x'00', ?)`)
    account.run('a1', 'u1', 'a1@example.test', 'a1@example.test', 'custom', 'idle', '', NOW - 60_000, NOW)
    account.run('a2', 'u1', 'a2@example.test', 'a2@example.test', 'gmail', 'error', 'Login refused', NOW - 30_000, NOW)
    account.run('a3', 'u2', 'a3@example.test', 'a3@example.test', 'custom', 'paused', '', null, NOW)
    const folder = c.prepare(`INSERT INTO mail_folders (id, account_id, user_id, name, display_name, role) VALUES (?, ?, ?, ?, ?, ?)`)
    folder.run('f1', 'a1', 'u1', 'INBOX', 'Inbox', 'inbox')
    folder.run('f1b', 'a1', 'u1', 'Archive', 'Archive', 'archive')
    folder.run('f2', 'a2', 'u1', 'INBOX', 'Inbox', 'inbox')
    const event = c.prepare(`INSERT INTO audit_events (type, user_id, props, created_at) VALUES (?, ?, '{}', ?)`)
    event.run('user.signup', 'u1', NOW - 40 * DAY)
    event.run('user.signup', 'u2', NOW - 2 * DAY)
    event.run('mailbox.added', 'u1', NOW - DAY)
  })
}

let uid = 0
const insert = (c: Connection, id: string, account: string, folder: string, subject: string, size: number) =>
  c.prepare(`INSERT INTO mail_messages (id, account_id, user_id, folder_id, uid, thread_id, subject, snippet, date, size) VALUES (?, ?, 'u1', ?, ?, ?, ?, 'A few words', ?, ?)`)
    .run(id, account, folder, ++uid, id, subject, NOW, size)

/** The stored mail's figures counted the slow way, from every row. */
function counted(db: Database, accountIds: string[]): Record<string, { messages: number; messagesBytes: number; bodiesBytes: number }> {
  const out: Record<string, { messages: number; messagesBytes: number; bodiesBytes: number }> = {}
  for (const id of accountIds) {
    out[id] = db.read((c) => c.prepare(`SELECT COUNT(*) AS messages, COALESCE(SUM(400 + length(subject) + length(snippet)), 0) AS messagesBytes,
      COALESCE(SUM(size), 0) AS bodiesBytes FROM mail_messages WHERE account_id = ?`).get(id)) as { messages: number; messagesBytes: number; bodiesBytes: number }
  }
  return out
}

async function kept(store: SqliteAdminStore, accountIds: string[]): Promise<Record<string, { messages: number; messagesBytes: number; bodiesBytes: number }>> {
  const usage = await store.usage(accountIds)
  return Object.fromEntries(accountIds.map((id) => [id, usage.get(id) ?? { messages: 0, messagesBytes: 0, bodiesBytes: 0 }]))
}

describe('stored mail figures', () => {
  test('follow every change of the mail, per mailbox and in total', async () => {
    const db = Database.open(scratch())
    seed(db)
    const store = new SqliteAdminStore(db)
    const ids = ['a1', 'a2', 'a3']
    const steps: [string, (c: Connection) => void][] = [
      ['mail arrives', (c) => {
        insert(c, 'm1', 'a1', 'f1', 'Hello', 1000)
        insert(c, 'm2', 'a1', 'f1', 'Ünïcödé subject', 2500)
        insert(c, 'm3', 'a2', 'f2', '', 300)
      }],
      ['flags change', (c) => c.prepare('UPDATE mail_messages SET seen = 1, flagged = 1 WHERE id = ?').run('m1')],
      ['a message moves to another folder', (c) => c.prepare('UPDATE mail_messages SET folder_id = ?, uid = ? WHERE id = ?').run('f1b', 99, 'm2')],
      ['a message is found again with another size', (c) => c.prepare('UPDATE mail_messages SET size = 4000, subject = ? WHERE id = ?').run('Hello again', 'm1')],
      ['a message changes mailbox', (c) => c.prepare("UPDATE mail_messages SET account_id = 'a2', folder_id = 'f2' WHERE id = ?").run('m2')],
      ['a message is expunged', (c) => c.prepare('DELETE FROM mail_messages WHERE id = ?').run('m3')],
      ['a folder goes with its mail', (c) => {
        insert(c, 'm4', 'a1', 'f1b', 'Archived', 50)
        c.prepare('DELETE FROM mail_folders WHERE id = ?').run('f1b')
      }],
      ['a mailbox is dropped', (c) => {
        c.prepare('DELETE FROM mail_messages WHERE account_id = ?').run('a2')
        c.prepare('DELETE FROM accounts WHERE id = ?').run('a2')
      }],
    ]
    for (const [step, change] of steps) {
      db.write(change)
      const truth = counted(db, ids)
      assert.deepEqual(await kept(store, ids), truth, step)
      const { storage } = await store.figures(NOW)
      const total = Object.values(truth).reduce((sum, u) => ({ m: sum.m + u.messages, t: sum.t + u.messagesBytes, b: sum.b + u.bodiesBytes }), { m: 0, t: 0, b: 0 })
      assert.deepEqual([storage.messages, storage.bodies, storage.messagesBytes, storage.bodiesBytes], [total.m, total.m, total.t, total.b], step)
    }
    db.close()
  })

  test('are made for the mail already stored when the database is brought up to date', async () => {
    const dir = scratch()
    const before = bundledMigrations().filter((m) => m.version <= 4)
    const old = Database.open(dir, before)
    seed(old)
    old.write((c) => {
      insert(c, 'm1', 'a1', 'f1', 'Old mail', 1200)
      insert(c, 'm2', 'a1', 'f1b', 'Older mail', 800)
      insert(c, 'm3', 'a2', 'f2', 'Elsewhere', 10)
    })
    old.close()
    const db = Database.open(dir)
    assert.deepEqual(await kept(new SqliteAdminStore(db), ['a1', 'a2', 'a3']), counted(db, ['a1', 'a2', 'a3']))
    db.close()
  })
})

describe('the console queries', () => {
  test('count and page from indexes: no whole read of the mail or the event log, no per-user walk of all mailboxes, no sort', async () => {
    const db = Database.open(scratch())
    seed(db)
    const connection = db.writer
    const prepare = connection.prepare.bind(connection)
    const asked: { sql: string; args: unknown[]; page: string }[] = []
    let page = ''
    // Each statement the store runs is noted with its arguments, to be explained afterwards.
    connection.prepare = ((sql: string) => {
      const statement = prepare(sql)
      for (const method of ['get', 'all', 'run'] as const) {
        const run = statement[method].bind(statement) as (...args: unknown[]) => unknown
        ;(statement as unknown as Record<string, unknown>)[method] = (...args: unknown[]) => {
          asked.push({ sql, args, page })
          return run(...args)
        }
      }
      return statement
    }) as typeof connection.prepare
    const store = new SqliteAdminStore(db)
    const pages: [string, () => Promise<unknown>][] = [
      ['figures', () => store.figures(NOW)],
      ['users', () => store.users('', null, 50)],
      ['users before', () => store.users('', NOW, 50)],
      ['users search', () => store.users('one', null, 50)],
      ['usage', () => store.usage(['a1', 'a2'])],
      ['events', () => store.auditEvents({ type: '', userId: '', beforeSeq: null }, 100)],
      ['events of a type', () => store.auditEvents({ type: 'user.signup', userId: '', beforeSeq: 3 }, 100)],
      ['events of a user', () => store.auditEvents({ type: '', userId: 'u1', beforeSeq: null }, 100)],
      ['sync errors', () => store.syncErrors()],
    ]
    for (const [name, run] of pages) {
      page = name
      await run()
    }
    connection.prepare = prepare
    assert.deepEqual(new Set(asked.map((a) => a.page)).size, pages.length)
    for (const { sql, args, page: name } of asked) {
      const plan = (prepare(`EXPLAIN QUERY PLAN ${sql}`).all(...args) as { detail: string }[]).map((r) => r.detail)
      const where = `${name}: ${plan.join(' | ')}`
      assert.ok(!plan.some((line) => /^SCAN mail_messages\b/.test(line)), where)
      // The newest events unfiltered are the one walk of the log, and it stops at the page's end.
      if (name !== 'events') assert.ok(!plan.some((line) => /^SCAN audit_events\b/.test(line)), where)
      assert.ok(!plan.some((line) => /^SEARCH a .*accounts/.test(line) && !/user_id=\?/.test(line)), where)
      if (name !== 'figures') assert.ok(!plan.some((line) => line.startsWith('USE TEMP B-TREE')), where)
    }
    db.close()
  })
})
