// The sync engine and the mail operations against a real Dovecot: the first sync, changes made by
// another client, actions carried out on the server, a new UIDVALIDITY, folders, hostile mail, and a
// refused login.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { readdirSync, rmSync } from 'node:fs'
import { join } from 'node:path'
import { startDovecot, type Dovecot } from './support/dovecot.ts'
import { secondClient, type SecondClient } from './support/imapClient.ts'
import { access, mailHarness, rfc822, type Harness } from './support/mailHarness.ts'
import { probeImap } from '../imap/access.ts'
import type { MessageQuery } from '../../contract/records.ts'

const USER = { id: 'user-1' }
const PASSWORD = 'correct horse'

const query = (fields: Partial<MessageQuery> = {}): MessageQuery => ({ unread: false, flagged: false, q: '', cursor: '', limit: 50, older: false, deep: false, threads: false, ...fields })

interface Row {
  id: string
  subject: string
  threadId: string
  seen: boolean
  flagged: boolean
  hasAttachments: boolean
  snippet: string
  folderId: string
  from: { name: string; email: string }
  date: string
  thread?: { count: number; ids: string[] }
}

let server: Dovecot
before(async () => {
  server = await startDovecot()
})
after(async () => {
  await server?.stop()
})

async function mailbox(name: string, options: Parameters<typeof mailHarness>[0] = {}): Promise<{ email: string; h: Harness; other: SecondClient; inbox(): Promise<string> }> {
  const email = `${name}@example.test`
  await server.addUser(email, PASSWORD)
  const h = mailHarness(options)
  const other = await secondClient(server, email, PASSWORD)
  const inbox = async () => (await h.mail.userFolders(USER.id)).find((f) => f.role === 'inbox' && f.accountId === `acc-${name}`)!.id
  return { email, h, other, inbox }
}

async function synced(h: Harness, email: string): Promise<void> {
  h.engine.start(access(server, email, PASSWORD))
  await h.until('the first sync', () => h.states.some((s) => s.syncStatus === 'idle'), 15_000)
}

async function list(h: Harness, fields: Partial<MessageQuery>): Promise<{ items: Row[]; nextCursor: string; more?: string }> {
  return (await h.ops.listMessages(USER, query(fields))) as never
}

describe('first sync', () => {
  test('lists the inbox newest first, with conversations, flags, attachments and previews', async () => {
    const { email, h, other, inbox } = await mailbox('first')
    try {
      await server.deliver(email, rfc822({ subject: 'Plans', messageId: '<plans@example.test>', date: 'Mon, 14 Dec 2026 09:00:00 +0000', body: 'Shall we meet on Friday?' }))
      await server.deliver(email, rfc822({ subject: 'Re: Plans', from: 'Alan <alan@example.test>', messageId: '<re-plans@example.test>', inReplyTo: '<plans@example.test>', date: 'Tue, 15 Dec 2026 09:00:00 +0000', body: 'Friday works.\r\n> Shall we meet on Friday?' }))
      await server.deliver(email, rfc822({ subject: 'Report', date: 'Wed, 16 Dec 2026 09:00:00 +0000', attachment: { filename: 'report.pdf', content: '%PDF-1.4 tiny' } }))
      // Equal dates: the greater id first, as everywhere.
      await server.deliver(email, rfc822({ subject: 'Twin one', date: 'Sun, 13 Dec 2026 09:00:00 +0000' }))
      await server.deliver(email, rfc822({ subject: 'Twin two', date: 'Sun, 13 Dec 2026 09:00:00 +0000' }))
      const uids = await other.uids('INBOX')
      await other.flag('INBOX', [uids[2]!], ['\\Seen', '\\Flagged'])

      await synced(h, email)
      const page = await list(h, { folder: await inbox() })
      assert.deepEqual(page.items.map((m) => m.subject), ['Report', 'Re: Plans', 'Plans', ...page.items.slice(3).map((m) => m.subject)])
      const twins = page.items.slice(3)
      assert.deepEqual(twins.map((m) => m.subject).sort(), ['Twin one', 'Twin two'])
      assert.ok(twins[0]!.id > twins[1]!.id, 'equal dates: the greater id first')
      assert.equal(page.nextCursor, '')
      const bySubject = new Map(page.items.map((m) => [m.subject, m]))
      assert.equal(bySubject.get('Re: Plans')!.threadId, bySubject.get('Plans')!.threadId)
      assert.notEqual(bySubject.get('Report')!.threadId, bySubject.get('Plans')!.threadId)
      assert.equal(bySubject.get('Report')!.hasAttachments, true)
      assert.equal(bySubject.get('Plans')!.hasAttachments, false)
      assert.deepEqual([bySubject.get('Report')!.seen, bySubject.get('Report')!.flagged], [true, true])
      assert.equal(bySubject.get('Re: Plans')!.snippet, 'Friday works.')
      assert.deepEqual(bySubject.get('Re: Plans')!.from, { name: 'Alan', email: 'alan@example.test' })

      const threads = await list(h, { folder: await inbox(), threads: true })
      const conversation = threads.items.find((m) => m.subject === 'Re: Plans')!
      assert.equal(conversation.thread!.count, 2)
      assert.ok(!threads.items.some((m) => m.subject === 'Plans'), 'a conversation is listed once, at its newest message')
      const inboxId = await inbox()
      const folder = (await h.ops.userFolders(USER)).find((f) => f.id === inboxId)!
      assert.equal(folder.unreadCount, 4)
      // Every message arrived during the first sync: nothing asks for a notification.
      assert.ok(h.frames.filter((f) => f.type === 'message.new').every((f) => f.data.notify === false))

      const full = (await h.ops.fullMessage(USER, bySubject.get('Report')!.id)) as { body: { text: string }; attachments: Array<{ filename: string; part: string }> }
      assert.match(full.body.text, /This is Report/i)
      assert.deepEqual(full.attachments.map((a) => a.filename), ['report.pdf'])
      const part = await h.ops.attachment(USER, bySubject.get('Report')!.id, full.attachments[0]!.part)
      assert.equal(part.data.toString(), '%PDF-1.4 tiny')
    } finally {
      await other.close()
      await h.close()
    }
  })

  test('hostile mail: 8-bit and RFC 2047 headers, unknown charsets and broken MIME are read, not refused', async () => {
    const { email, h, other, inbox } = await mailbox('hostile')
    try {
      const cases: Array<{ raw: string | Buffer; subject: string; snippet: RegExp }> = [
        { raw: rfc822({ subject: '=?UTF-8?B?0J/RgNC40LLQtdGC?= =?ISO-8859-1?Q?caf=E9?=', body: 'encoded words' }), subject: 'Приветcafé', snippet: /encoded words/ },
        { raw: Buffer.from(rfc822({ subject: 'Grüße aus Köln', from: 'Jürgen <j@example.test>', body: 'Raw 8-bit' }), 'utf8'), subject: 'Grüße aus Köln', snippet: /Raw 8-bit/ },
        { raw: rfc822({ subject: 'Odd charset', headers: 'Content-Type: text/plain; charset=x-no-such-charset', body: 'still readable' }).replace('Content-Type: text/plain; charset=utf-8\r\n', ''), subject: 'Odd charset', snippet: /still readable/ },
        { raw: rfc822({ subject: 'Broken MIME', headers: 'Content-Type: multipart/mixed; boundary="never"', body: '--never\r\nContent-Type: text/plain\r\n\r\nhalf a part' }).replace('Content-Type: text/plain; charset=utf-8\r\n', ''), subject: 'Broken MIME', snippet: /./ },
      ]
      for (const c of cases) await server.deliver(email, c.raw)
      await synced(h, email)
      const page = await list(h, { folder: await inbox() })
      for (const c of cases) {
        const found = page.items.find((m) => m.subject === c.subject)
        assert.ok(found, `${c.subject} is listed (got ${page.items.map((m) => m.subject).join(' | ')})`)
        assert.match(found.snippet, c.snippet)
      }
    } finally {
      await other.close()
      await h.close()
    }
  })
})

describe('staying current', () => {
  test("another client's flag change, move, expunge and new mail reach the store and the events within 5 s", async () => {
    const { email, h, other, inbox } = await mailbox('current')
    try {
      for (const [day, subject] of ['One', 'Two', 'Three'].entries()) await server.deliver(email, rfc822({ subject, date: `Thu, ${10 + day} Dec 2026 09:00:00 +0000` }))
      await synced(h, email)
      const inboxId = await inbox()
      const archiveId = (await h.mail.userFolders(USER.id)).find((f) => f.role === 'archive' && f.accountId === 'acc-current')!.id
      const byUid = async () => new Map((await h.mail.messagesOf(inboxId)).map((m) => [m.uid, m]))
      const [uidOne, uidTwo, uidThree] = await other.uids('INBOX')

      await other.flag('INBOX', [uidOne!], ['\\Flagged'])
      const one = (await byUid()).get(uidOne!)!
      await h.until('the flag change', () => h.frames.some((f) => f.type === 'message.updated' && (f.data.message as Row).id === one.id && (f.data.message as Row).flagged))

      const two = (await byUid()).get(uidTwo!)!
      await other.move('INBOX', [uidTwo!], 'Archive')
      await h.until('the move', async () => h.frames.some((f) => f.type === 'messages.deleted' && (f.data.ids as string[]).includes(two.id)) && (await h.mail.messagesOf(archiveId)).some((m) => m.subject === 'Two'))

      const three = (await byUid()).get(uidThree!)!
      await other.expunge('INBOX', [uidThree!])
      await h.until('the expunge', async () => h.frames.some((f) => f.type === 'messages.deleted' && (f.data.ids as string[]).includes(three.id)) && !(await h.mail.message(three.id)))

      await server.deliver(email, rfc822({ subject: 'Fresh', date: 'Thu, 17 Dec 2026 09:00:00 +0000' }))
      const fresh = await h.until('the new mail', () => h.frames.find((f) => f.type === 'message.new' && (f.data.message as Row).subject === 'Fresh'))
      assert.equal(fresh.data.notify, true)
      assert.deepEqual((await list(h, { folder: inboxId })).items.map((m) => m.subject), ['Fresh', 'One'])
    } finally {
      await other.close()
      await h.close()
    }
  })

  test('mail that reaches the inbox while it is not selected (after its sync, before IDLE) is fetched without waiting for the next poll', async () => {
    const email = 'gap@example.test'
    await server.addUser(email, PASSWORD)
    let delivered = false
    const h = mailHarness({ pollMs: 600_000 }, undefined, undefined, async (state) => {
      if (state.syncStatus !== 'idle' || delivered) return
      delivered = true
      await server.deliver(email, rfc822({ subject: 'In the gap', date: 'Thu, 17 Dec 2026 10:00:00 +0000' }))
    })
    try {
      await server.deliver(email, rfc822({ subject: 'Before', date: 'Wed, 16 Dec 2026 10:00:00 +0000' }))
      await synced(h, email)
      const gap = await h.until('the mail delivered in the gap', () => h.frames.find((f) => f.type === 'message.new' && (f.data.message as Row).subject === 'In the gap'))
      assert.equal(gap.data.notify, true)
    } finally {
      await h.close()
    }
  })

  test('with QRESYNC and on a server without CONDSTORE, flag changes and expunges by another client arrive within 5 s, in the inbox (IDLE) and in another folder (STATUS, or a look at every folder)', async () => {
    // The same server, once announcing everything and once with CONDSTORE and QRESYNC taken out of
    // its list: the engine reads changes with CHANGEDSINCE/VANISHED on the one, and by a bounded flag
    // rescan and a comparison of UID sets on the other.
    await server.addUser('capabilities@example.test', PASSWORD)
    const probe = await secondClient(server, 'capabilities@example.test', PASSWORD)
    const announced = [...probe.client.capabilities].map(([name, value]) => (typeof value === 'number' ? `${name}=${value}` : name))
    await probe.close()
    const plain = await startDovecot({ imapCapability: announced.filter((c) => !/^(CONDSTORE|QRESYNC)$/i.test(c)).join(' ') })
    try {
      for (const [kind, host] of [['QRESYNC', server], ['no CONDSTORE', plain]] as const) {
        const email = `changes-${kind === 'QRESYNC' ? 'qresync' : 'plain'}@example.test`
        await host.addUser(email, PASSWORD)
        for (const subject of ['Keep', 'Flag me', 'Expunge me']) await host.deliver(email, rfc822({ subject }))
        await host.deliver(email, rfc822({ subject: 'Filed' }), 'Archive')
        const other = await secondClient(host, email, PASSWORD)
        // With modification sequences a folder's STATUS tells of a flag change: the other folders are
        // asked for it every moment and never looked at whole. Without them, their whole look comes often.
        const h = mailHarness(kind === 'QRESYNC' ? { pollMs: 600_000, statusMs: 300 } : {})
        try {
          assert.equal(other.client.capabilities.has('QRESYNC'), kind === 'QRESYNC', kind)
          assert.equal(other.client.capabilities.has('CONDSTORE'), kind === 'QRESYNC', kind)
          h.engine.start(access(host, email, PASSWORD, `acc-${kind}`))
          await h.until(`${kind}: the first sync`, () => h.states.some((st) => st.syncStatus === 'idle'), 15_000)
          const folders = await h.mail.accountFolders(`acc-${kind}`)
          const held = async (role: string) => new Map((await h.mail.messagesOf(folders.find((f) => f.role === role)!.id)).map((m) => [m.subject, m]))
          const inbox = await held('inbox')
          const filed = (await held('archive')).get('Filed')!
          // Settled first: what follows must come from the other client alone.
          await h.until(`${kind}: the engine to wait`, () => h.states.at(-1)?.syncStatus === 'idle')

          await other.flag('INBOX', [inbox.get('Flag me')!.uid], ['\\Flagged', '\\Seen'])
          await h.until(`${kind}: the flag change`, async () => {
            const row = await h.mail.message(inbox.get('Flag me')!.id)
            return row?.flagged && row.seen && h.frames.some((f) => f.type === 'message.updated' && (f.data.message as Row).id === row.id)
          })
          await other.expunge('INBOX', [inbox.get('Expunge me')!.uid])
          await h.until(`${kind}: the expunge`, async () => !(await h.mail.message(inbox.get('Expunge me')!.id)) && h.frames.some((f) => f.type === 'messages.deleted' && (f.data.ids as string[]).includes(inbox.get('Expunge me')!.id)))
          await other.flag('Archive', [filed.uid], ['\\Flagged'])
          await h.until(`${kind}: the flag change in a folder without IDLE`, async () => (await h.mail.message(filed.id))?.flagged)
          assert.deepEqual([...(await held('inbox')).keys()].sort(), ['Flag me', 'Keep'], kind)
        } finally {
          await other.close()
          await h.close()
        }
      }
    } finally {
      await plain.stop()
    }
  })

  test('a message another client only marked deleted stays on the server while the inbox is brought up to date', async () => {
    const { email, h, other } = await mailbox('marked')
    try {
      for (const subject of ['Marked', 'Other']) await server.deliver(email, rfc822({ subject }))
      await synced(h, email)
      const [marked] = await other.uids('INBOX')
      // Some clients delete by marking and expunge later, or never: that is theirs to decide.
      await other.flag('INBOX', [marked!], ['\\Deleted'])
      await server.deliver(email, rfc822({ subject: 'After' }))
      await h.until('the inbox brought up to date', () => h.frames.some((f) => f.type === 'message.new' && (f.data.message as Row).subject === 'After'))
      assert.ok((await other.uids('INBOX')).includes(marked!), 'the marked message is still on the server')
      assert.ok((await other.flags('INBOX')).get(marked!)!.has('\\Deleted'))
    } finally {
      await other.close()
      await h.close()
    }
  })

  test('a new UIDVALIDITY with new UIDs is matched again by Message-ID: no mass deletion, no mail fetched anew', async () => {
    const { email, h, other, inbox } = await mailbox('validity')
    try {
      for (const subject of ['Alpha', 'Beta', 'Gamma']) await server.deliver(email, rfc822({ subject }))
      const [first] = await other.uids('INBOX')
      await other.expunge('INBOX', [first!])
      await other.close()
      await synced(h, email)
      const inboxId = await inbox()
      const before = new Map((await h.mail.messagesOf(inboxId)).map((m) => [m.subject, m]))
      assert.deepEqual([...before.values()].map((m) => m.uid), [2, 3])
      const status = await server.doveadm('-f', 'flow', 'mailbox', 'status', '-u', email, 'uidvalidity', 'INBOX')
      const old = Number(/uidvalidity=(\d+)/.exec(status)?.[1])
      const seen = h.frames.length
      // The server loses its UID list, as after a restore: the same mail comes back numbered 1 and 2.
      await h.engine.stop('acc-validity')
      for (const file of readdirSync(server.maildir(email))) if (file.startsWith('dovecot')) rmSync(join(server.maildir(email), file))
      await server.doveadm('mailbox', 'update', '-u', email, '--uid-validity', String(old + 1000), 'INBOX')
      h.engine.start(access(server, email, PASSWORD))
      await h.until('the new UIDVALIDITY', async () => (await h.mail.folder(inboxId))!.uidValidity === old + 1000)
      const after = new Map((await h.mail.messagesOf(inboxId)).map((m) => [m.subject, m]))
      assert.deepEqual([...after.keys()], ['Beta', 'Gamma'])
      assert.deepEqual([...after.values()].map((m) => m.uid), [1, 2])
      assert.deepEqual([...after.values()].map((m) => m.id), [...before.values()].map((m) => m.id))
      const since = h.frames.slice(seen)
      assert.ok(!since.some((f) => f.type === 'messages.deleted' || f.type === 'message.new'), JSON.stringify(since.map((f) => f.type)))
    } finally {
      await h.close()
    }
  })
})

describe('actions on the server', () => {
  test('read, flag, archive, trash and delete for good are carried out on the server and written at once', async () => {
    const { email, h, other, inbox } = await mailbox('actions')
    try {
      for (const subject of ['Keep', 'Archive me', 'Bin me']) await server.deliver(email, rfc822({ subject }))
      await synced(h, email)
      const inboxId = await inbox()
      const rows = new Map((await h.mail.messagesOf(inboxId)).map((m) => [m.subject, m]))
      const keep = rows.get('Keep')!

      await h.ops.act(USER, [keep.id], 'read')
      await h.ops.act(USER, [keep.id], 'flag')
      assert.deepEqual([...(await other.flags('INBOX')).get(keep.uid)!].sort(), ['\\Flagged', '\\Seen'])
      const stored = (await h.mail.message(keep.id))!
      assert.deepEqual([stored.seen, stored.flagged], [true, true])

      await h.ops.act(USER, [rows.get('Archive me')!.id], 'archive')
      assert.equal((await other.uids('Archive')).length, 1)
      const archived = (await h.mail.message(rows.get('Archive me')!.id))!
      assert.equal((await h.mail.folder(archived.folderId))!.role, 'archive', 'the moved message keeps its id in its new folder')

      const bin = rows.get('Bin me')!
      await h.ops.act(USER, [bin.id], 'trash')
      assert.equal((await other.uids('Trash')).length, 1)
      await h.ops.act(USER, [bin.id], 'trash')
      assert.deepEqual(await other.uids('Trash'), [], '"trash" in Trash deletes for good')
      assert.equal(await h.mail.message(bin.id), undefined)

      await h.ops.act(USER, [keep.id], 'delete')
      assert.deepEqual(await other.uids('INBOX'), [])
      await assert.rejects(h.ops.act(USER, ['nope'], 'read'), { status: 404 })
      await assert.rejects(h.ops.act(USER, [archived.id], 'move'), { status: 400 })
    } finally {
      await other.close()
      await h.close()
    }
  })

  test('conversations across folders, the unread and flagged views, read-all on the server, contacts', async () => {
    const { email, h, other, inbox } = await mailbox('views')
    try {
      await server.deliver(email, rfc822({ subject: 'Trip', messageId: '<trip@example.test>', date: 'Mon, 07 Dec 2026 09:00:00 +0000' }))
      await server.deliver(email, rfc822({ subject: 'Re: Trip', from: 'Linus <linus@example.test>', messageId: '<re-trip@example.test>', inReplyTo: '<trip@example.test>', date: 'Tue, 08 Dec 2026 09:00:00 +0000' }), 'Sent')
      await server.deliver(email, rfc822({ subject: 'Other', date: 'Wed, 09 Dec 2026 09:00:00 +0000' }))
      await synced(h, email)
      const inboxId = await inbox()
      const trip = (await h.mail.messagesOf(inboxId)).find((m) => m.subject === 'Trip')!
      const conversation = (await h.ops.thread(USER, trip.threadId, false)) as { items: Row[] }
      assert.deepEqual(conversation.items.map((m) => m.subject), ['Trip', 'Re: Trip'], 'oldest first, from every folder')
      await h.ops.act(USER, [trip.id], 'flag')
      assert.deepEqual((await list(h, { flagged: true })).items.map((m) => m.subject), ['Trip'])
      await h.ops.act(USER, [trip.id], 'read')
      assert.deepEqual((await list(h, { folder: inboxId, unread: true })).items.map((m) => m.subject), ['Other'])
      assert.equal(await h.ops.readAll(USER, { role: 'inbox' }), 1)
      assert.ok([...(await other.flags('INBOX')).values()].every((flags) => flags.has('\\Seen')))
      assert.equal((await h.mail.folder(inboxId))!.unreadCount, 0)
      assert.ok(h.frames.some((f) => f.type === 'folder.read'))
      assert.deepEqual(await h.ops.searchContacts(USER, 'lin', 5), [{ name: 'Linus', email: 'linus@example.test' }])
    } finally {
      await other.close()
      await h.close()
    }
  })

  test('folders: a Cyrillic folder is created, renamed and deleted on the server', async () => {
    const { email, h, other } = await mailbox('folders')
    try {
      await synced(h, email)
      const made = (await h.ops.createFolder(USER, 'acc-folders', 'Проекты')) as { id: string; name: string }
      assert.equal(made.name, 'Проекты')
      assert.ok((await other.folders()).some((f) => f.path === 'Проекты'))
      await assert.rejects(h.ops.createFolder(USER, 'acc-folders', 'проекты'), { status: 409 })
      await h.ops.renameFolder(USER, made.id, 'Архив проектов')
      assert.ok((await other.folders()).some((f) => f.path === 'Архив проектов'))
      assert.equal((await h.mail.folder(made.id))!.name, 'Архив проектов')
      await h.ops.deleteFolder(USER, made.id)
      assert.ok(!(await other.folders()).some((f) => f.path.includes('проектов')))
      assert.equal(await h.mail.folder(made.id), undefined)
    } finally {
      await other.close()
      await h.close()
    }
  })
})

describe('older mail and searching the server', () => {
  test('beyond the first sync: more from the server, older pages, deep search', async () => {
    const { email, h, other, inbox } = await mailbox('older', { windowSize: 3, chunkSize: 2 })
    try {
      for (let day = 1; day <= 6; day++) await server.deliver(email, rfc822({ subject: day === 1 ? 'Ancient zebra' : `Day ${day}`, date: `Tue, ${String(day).padStart(2, '0')} Dec 2026 09:00:00 +0000` }))
      await synced(h, email)
      const folder = await inbox()
      const first = await list(h, { folder, limit: 2 })
      assert.deepEqual(first.items.map((m) => m.subject), ['Day 6', 'Day 5'])
      const second = await list(h, { folder, limit: 2, cursor: first.nextCursor })
      assert.deepEqual(second.items.map((m) => m.subject), ['Day 4'])
      assert.equal(second.more, 'server')
      const third = await list(h, { folder, limit: 2, cursor: second.nextCursor, older: true })
      assert.deepEqual(third.items.map((m) => m.subject), ['Day 3', 'Day 2'])
      assert.equal(third.more, 'server')

      const shallow = await list(h, { folder, q: 'zebra' })
      assert.deepEqual(shallow.items, [])
      const deep = await list(h, { folder, q: 'zebra', deep: true })
      assert.deepEqual(deep.items.map((m) => m.subject), ['Ancient zebra'])
    } finally {
      await other.close()
      await h.close()
    }
  })
})

describe('connecting', () => {
  test('a wrong password or an unreachable server is refused with the reason', async () => {
    await server.addUser('probe@example.test', PASSWORD)
    await probeImap(access(server, 'probe@example.test', PASSWORD))
    await assert.rejects(probeImap(access(server, 'probe@example.test', 'wrong')), (error: { status: number; code: string; message: string }) => {
      assert.equal(error.status, 422)
      assert.equal(error.code, 'connection_failed')
      assert.match(error.message, /authentication failed/i)
      return true
    })
    await assert.rejects(probeImap({ ...access(server, 'probe@example.test', PASSWORD), imap: { host: '127.0.0.1', port: 1, security: 'none', username: 'x' } }), { status: 422, code: 'connection_failed' })
    const h = mailHarness()
    try {
      h.engine.start(access(server, 'probe@example.test', 'wrong'))
      const failed = await h.until('the error status', () => h.states.find((s) => s.syncStatus === 'error'))
      assert.match(failed.syncError!, /authentication failed/i)
    } finally {
      await h.close()
    }
  })
})
