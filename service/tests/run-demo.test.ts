// What the run command sets up: the demo mail put on a real Dovecot once per data folder, with its
// folders' special uses, flags and dates; and the demo user signed up, confirmed and connected to that
// mailbox by manual settings, without doubling anything when it runs again.
import assert from 'node:assert/strict'
import { rmSync } from 'node:fs'
import { join } from 'node:path'
import Sqlite from 'better-sqlite3'
import { after, before, describe, test } from 'node:test'
import { ImapFlow } from 'imapflow'
import { DEMO_MAILBOX, exportDemoMailbox, type ExportedMailbox } from '../dev/demo-mailbox.ts'
import type { Dovecot } from '../dev/dovecot.ts'
import { demoMailServer, demoUserWithMailbox, DEMO_USER, logWithCodes, type DemoUser } from '../dev/run.ts'
import { holdChild } from '../../e2e/support/openResources.ts'
import { DATABASE_FILE } from '../storage/database.ts'
import { Api, DEVICE, memoryLog, scratchDir, useService } from './support/service.ts'

const PASSWORD = 'demo mailbox password'

interface ServerView {
  folders: Map<string, string>
  messages: Array<{ folder: string; subject: string; flags: string[]; internalDate: number }>
  uidValidity: Map<string, bigint>
}

async function serverView(server: Dovecot): Promise<ServerView> {
  const client = new ImapFlow({ host: server.host, port: server.imapPort, secure: false, auth: { user: DEMO_MAILBOX, pass: PASSWORD }, logger: false })
  client.on('error', () => {})
  await client.connect()
  const view: ServerView = { folders: new Map(), messages: [], uidValidity: new Map() }
  try {
    for (const folder of await client.list()) {
      view.folders.set(folder.path, folder.specialUse ?? '')
      if (folder.flags.has('\\Noselect') || folder.flags.has('\\NonExistent')) continue
      const opened = await client.mailboxOpen(folder.path, { readOnly: true })
      view.uidValidity.set(folder.path, opened.uidValidity)
      if (opened.exists === 0) continue
      for await (const message of client.fetch('1:*', { envelope: true, flags: true, internalDate: true })) {
        view.messages.push({
          folder: folder.path,
          subject: message.envelope?.subject ?? '',
          flags: [...(message.flags ?? [])].filter((flag) => flag !== '\\Recent').sort(),
          internalDate: new Date(message.internalDate ?? 0).getTime(),
        })
      }
    }
  } finally {
    await client.logout().catch(() => client.close())
  }
  return view
}

const watch = (what: string, child: import('node:child_process').ChildProcess) => void holdChild(what, child)

describe('the demo mail on the run command\'s mail server', () => {
  let root: string
  let expected: ExportedMailbox
  let server: Dovecot | undefined
  before(async () => {
    root = scratchDir('pelimo-run-mail-')
    expected = await exportDemoMailbox(DEMO_MAILBOX)
  })
  after(async () => {
    await server?.stop()
    rmSync(root, { recursive: true, force: true })
  })

  test('is put there once, folder by folder with special uses, flags and dates, and kept across starts', async () => {
    const log = memoryLog()
    server = await demoMailServer(root, undefined, PASSWORD, log, watch)
    const first = await serverView(server)
    assert.equal(log.lines.filter((line) => line.event === 'run.demo_mail_seeded').length, 1)

    for (const folder of expected.folders.filter((f) => f.selectable)) assert.ok(first.folders.has(folder.name), `folder ${folder.name}`)
    for (const [name, use] of [['Archive', '\\Archive'], ['Sent', '\\Sent'], ['Drafts', '\\Drafts'], ['Junk', '\\Junk'], ['Trash', '\\Trash']]) {
      assert.equal(first.folders.get(name!), use, `${name} special use`)
    }
    const key = (m: { folder: string; flags: string[]; date: number }) => `${m.folder}|${m.date}|${m.flags.join(' ')}`
    const wanted = expected.messages.map((m) => key({ folder: m.folder, flags: [...m.flags].sort(), date: m.date.getTime() - (m.date.getTime() % 1000) })).sort()
    const held = first.messages.map((m) => key({ folder: m.folder, flags: m.flags, date: m.internalDate })).sort()
    assert.deepEqual(held, wanted)
    assert.ok(first.messages.some((m) => m.flags.includes('\\Flagged')) && first.messages.some((m) => !m.flags.includes('\\Seen')))

    await server.stop()
    server = await demoMailServer(root, undefined, PASSWORD, log, watch)
    const again = await serverView(server)
    assert.equal(log.lines.filter((line) => line.event === 'run.demo_mail_seeded').length, 1, 'seeded a second time')
    assert.equal(again.messages.length, first.messages.length)
    assert.deepEqual(again.uidValidity, first.uidValidity)
  })
})

describe('the run command\'s demo user', () => {
  // As in the run: no relay, so the codes come from the service's log.
  const { log, codes } = logWithCodes(memoryLog())
  const ctx = useService({ verificationCooldownSeconds: 0, smtpUrl: '', log })
  let server: Dovecot | undefined
  let root: string
  before(async () => {
    root = scratchDir('pelimo-run-user-')
    server = await demoMailServer(root, undefined, PASSWORD, memoryLog(), watch)
  })
  after(async () => {
    await server?.stop()
    rmSync(root, { recursive: true, force: true })
  })

  async function connected(user: DemoUser): Promise<{ verified: boolean; mailboxes: unknown[] }> {
    const api = new Api(ctx.url)
    const session = await api.post('/auth/login', { email: user.email, password: user.password, device: DEVICE })
    assert.equal(session.status, 200)
    api.token = session.body.token
    const accounts = (await api.get('/mail/accounts')).body as Array<{ id: string; email: string }>
    const db = new Sqlite(join(ctx.dataDir, DATABASE_FILE), { readonly: true })
    try {
      const settings = db.prepare('SELECT imap_host AS host, imap_port AS port, imap_security AS security, imap_username AS username FROM accounts WHERE id = ?')
      return {
        verified: (await api.get('/me')).body.user.emailVerified,
        mailboxes: accounts.map((a) => ({ email: a.email, ...(settings.get(a.id) as object) })),
      }
    } finally {
      db.close()
    }
  }
  const demoMailbox = () => ({ email: DEMO_MAILBOX, host: '127.0.0.1', port: server!.imapPort, security: 'none', username: DEMO_MAILBOX })

  const cases: Array<{ name: string; user: DemoUser; before?: (user: DemoUser) => Promise<void> }> = [
    { name: 'a first start signs up', user: { email: 'first.demo@pelimo.test', password: 'first demo password', displayName: 'First' } },
    {
      name: 'a start after one interrupted before the confirmation asks for a code again',
      user: DEMO_USER,
      before: async (user) => {
        const early = await new Api(ctx.url).post('/auth/signup', { ...user, device: DEVICE })
        assert.equal(early.status, 201)
      },
    },
  ]
  for (const { name, user, before: earlier } of cases) {
    test(`${name}, confirms with the code from the log and connects the demo mailbox once, however often the run starts`, async () => {
      await earlier?.(user)
      await demoUserWithMailbox(ctx.url, server!, user, PASSWORD, codes)
      await demoUserWithMailbox(ctx.url, server!, user, PASSWORD, codes)
      assert.deepEqual(await connected(user), { verified: true, mailboxes: [demoMailbox()] })
    })
  }

  test('a mailbox password the mail server refuses stops the run with the server\'s words', async () => {
    const user = { email: 'refused.demo@pelimo.test', password: 'refused demo password', displayName: 'Refused' }
    await assert.rejects(demoUserWithMailbox(ctx.url, server!, user, 'not the password', codes), /Connecting the demo mailbox failed \(422\).*IMAP login refused/)
    assert.deepEqual(await connected(user), { verified: true, mailboxes: [] })
  })
})
