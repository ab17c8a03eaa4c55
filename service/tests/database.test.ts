import assert from 'node:assert/strict'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, describe, test } from 'node:test'
import { Database, bundledMigrations } from '../storage/database.ts'

const dirs: string[] = []
const scratch = () => {
  const dir = mkdtempSync(join(tmpdir(), 'pelimo-db-'))
  dirs.push(dir)
  return dir
}
after(() => dirs.forEach((dir) => rmSync(dir, { recursive: true, force: true })))

describe('database', () => {
  test('opens in WAL mode with foreign keys and a busy timeout, and runs every bundled migration once', () => {
    const dir = scratch()
    const first = Database.open(dir)
    assert.equal(first.writer.pragma('journal_mode', { simple: true }), 'wal')
    assert.equal(first.writer.pragma('foreign_keys', { simple: true }), 1)
    assert.ok((first.writer.pragma('busy_timeout', { simple: true }) as number) >= 1000)
    const versions = bundledMigrations().map((m) => m.version)
    assert.deepEqual(first.appliedMigrations(), versions)
    first.close()
    // Opening again runs nothing twice (a second CREATE TABLE would fail).
    const again = Database.open(dir)
    assert.deepEqual(again.appliedMigrations(), versions)
    again.close()
  })

  test('migrations run in number order; one that fails leaves no trace and stops the start', () => {
    const dir = scratch()
    const migrations = [
      { version: 2, name: 'second', sql: 'ALTER TABLE t ADD COLUMN b TEXT;' },
      { version: 1, name: 'first', sql: 'CREATE TABLE t (a TEXT);' },
    ].sort((a, b) => a.version - b.version)
    Database.open(dir, migrations).close()
    const broken = [...migrations, { version: 3, name: 'broken', sql: 'CREATE TABLE u (x TEXT); INSERT INTO nowhere VALUES (1);' }]
    assert.throws(() => Database.open(dir, broken), /nowhere/)
    const db = Database.open(dir, migrations)
    assert.deepEqual(db.appliedMigrations(), [1, 2])
    assert.equal(db.read((c) => c.prepare("SELECT count(*) FROM sqlite_master WHERE name = 'u'").pluck().get()), 0)
    db.close()
  })

  test('a database from a newer service is refused rather than used', () => {
    const dir = scratch()
    Database.open(dir, [{ version: 1, name: 'a', sql: 'CREATE TABLE a (x);' }, { version: 2, name: 'b', sql: 'CREATE TABLE b (x);' }]).close()
    assert.throws(() => Database.open(dir, [{ version: 1, name: 'a', sql: 'CREATE TABLE a (x);' }]), /newer version/)
  })

  test('a write that throws is rolled back whole', () => {
    const db = Database.open(scratch(), [{ version: 1, name: 't', sql: 'CREATE TABLE t (a TEXT NOT NULL);' }])
    assert.throws(() => db.write((c) => {
      c.prepare('INSERT INTO t VALUES (?)').run('kept?')
      c.prepare('INSERT INTO t VALUES (NULL)').run()
    }))
    assert.equal(db.read((c) => c.prepare('SELECT count(*) FROM t').pluck().get()), 0)
    db.close()
  })
})
