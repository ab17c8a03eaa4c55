// Failures in the middle of a first sync: a connection dropped during a fetch, and the service killed
// outright. Either way the mailbox ends complete, with every message once, and nothing fetched twice.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { once } from 'node:events'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createInterface } from 'node:readline'
import { holdChild } from '../../e2e/support/openResources.ts'
import { startDovecot, type Dovecot } from './support/dovecot.ts'
import { startCutter } from './support/cutter.ts'
import { access, mailHarness, rfc822 } from './support/mailHarness.ts'

const PASSWORD = 'correct horse'
const COUNT = 40

let server: Dovecot
before(async () => {
  server = await startDovecot()
})
after(async () => {
  await server?.stop()
})

async function fill(email: string): Promise<void> {
  await server.addUser(email, PASSWORD)
  for (let i = 0; i < COUNT; i++) {
    const day = String(1 + (i % 28)).padStart(2, '0')
    await server.deliver(email, rfc822({ subject: `Message ${i}`, date: `Tue, ${day} Dec 2026 ${String(i % 24).padStart(2, '0')}:00:00 +0000`, body: `Body ${i} `.repeat(120) }))
  }
}

test('a connection dropped in the middle of a fetch: the sync reconnects and ends with every message once', async () => {
  const email = 'dropped@example.test'
  await fill(email)
  const cutter = await startCutter({ host: server.host, port: server.imapPort }, 12_000)
  const h = mailHarness({ chunkSize: 10, retryMs: 50 })
  try {
    h.engine.start({ ...access(server, email, PASSWORD), imap: { host: server.host, port: cutter.port, security: 'none', username: email } })
    await h.until('the error, then a complete sync', () => h.states.some((s) => s.syncStatus === 'error') && h.states.at(-1)?.syncStatus === 'idle', 15_000)
    assert.equal(cutter.cuts(), 1)
    const inbox = (await h.mail.userFolders('user-1')).find((f) => f.role === 'inbox')!
    const held = await h.mail.messagesOf(inbox.id)
    assert.equal(held.length, COUNT)
    assert.equal(new Set(held.map((m) => m.subject)).size, COUNT)
    assert.equal(h.frames.filter((f) => f.type === 'message.new').length, COUNT, 'each message announced once')
  } finally {
    await h.close()
    await cutter.close()
  }
})

test('killed during a first sync: a restart continues where the last write ended, with no duplicates and no second download', async () => {
  const email = 'killed@example.test'
  await fill(email)
  const folder = mkdtempSync(join(tmpdir(), 'pelimo-killed-'))
  const file = join(folder, 'mail.sqlite')
  try {
    const child = holdChild(
      'sync child',
      spawn(process.execPath, ['--import', 'tsx', join(import.meta.dirname, 'support/syncChild.ts'), file, server.host, String(server.imapPort), email, PASSWORD], {
        stdio: ['pipe', 'pipe', 'inherit'],
      }),
    )
    const exited = once(child, 'exit')
    let stored = 0
    for await (const line of createInterface({ input: child.stdout! })) {
      if (line === 'stored' && ++stored >= 6) break
    }
    child.kill('SIGKILL')
    await exited

    const h = mailHarness({ chunkSize: 10 }, file)
    try {
      const inbox = (await h.mail.userFolders('user-1')).find((f) => f.role === 'inbox')!
      const before = await h.mail.messagesOf(inbox.id)
      assert.ok(before.length >= 6 && before.length < COUNT, `killed in the middle (${before.length} of ${COUNT} kept)`)
      h.engine.start(access(server, email, PASSWORD))
      await h.until('the sync to finish', () => h.states.at(-1)?.syncStatus === 'idle', 15_000)
      const held = await h.mail.messagesOf(inbox.id)
      assert.equal(held.length, COUNT)
      assert.equal(new Set(held.map((m) => m.uid)).size, COUNT)
      assert.equal(new Set(held.map((m) => m.subject)).size, COUNT)
      assert.equal(h.frames.filter((f) => f.type === 'message.new').length, COUNT - before.length, 'only what was missing is fetched')
      const kept = new Map(held.map((m) => [m.uid, m.id]))
      for (const m of before) assert.equal(kept.get(m.uid), m.id)
    } finally {
      await h.close()
    }
  } finally {
    rmSync(folder, { recursive: true, force: true })
  }
})
