// The test IMAP server itself: it starts unprivileged, takes users and mail, and answers a client
// with the special-use folders, CONDSTORE/QRESYNC and the changes another client makes.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { startDovecot, type Dovecot } from './support/dovecot.ts'
import { secondClient, type SecondClient } from './support/imapClient.ts'

const USER = 'ada@example.test'
const PASSWORD = 'correct horse'

function mail(subject: string): string {
  return `From: Grace <grace@example.test>\r\nTo: ${USER}\r\nSubject: ${subject}\r\nMessage-ID: <${subject.replace(/\W/g, '')}@example.test>\r\nDate: Wed, 16 Dec 2026 10:00:00 +0000\r\n\r\n${subject} body\r\n`
}

describe('the test Dovecot', () => {
  let server: Dovecot
  let client: SecondClient
  before(async () => {
    server = await startDovecot()
    await server.addUser(USER, PASSWORD)
    client = await secondClient(server, USER, PASSWORD)
  })
  after(async () => {
    await client?.close()
    await server?.stop()
  })

  test('announces the special-use folders, CONDSTORE and QRESYNC, with "/" between levels', async () => {
    const folders = await client.folders()
    const uses = Object.fromEntries(folders.filter((f) => f.specialUse).map((f) => [f.specialUse, f.path]))
    assert.deepEqual(uses, { '\\Inbox': 'INBOX', '\\Drafts': 'Drafts', '\\Sent': 'Sent', '\\Trash': 'Trash', '\\Junk': 'Junk', '\\Archive': 'Archive' })
    assert.ok(folders.every((f) => f.delimiter === server.delimiter))
    assert.ok(client.client.capabilities.has('CONDSTORE'))
    assert.ok(client.client.capabilities.has('QRESYNC'))
    assert.ok(client.client.capabilities.has('MOVE'))
    assert.ok(client.client.capabilities.has('UIDPLUS'))
  })

  test('refuses a wrong password', async () => {
    await assert.rejects(secondClient(server, USER, 'wrong'), /auth|fail/i)
  })

  test('delivers to the inbox by LMTP and to another folder, and the second client sees and changes them', async () => {
    await server.deliver(USER, mail('first'))
    await server.deliver(USER, mail('archived'), 'Archive')
    const [uid] = await client.uids('INBOX')
    assert.equal(typeof uid, 'number')
    assert.equal((await client.uids('Archive')).length, 1)
    await client.flag('INBOX', [uid!], ['\\Seen', '\\Flagged'])
    assert.deepEqual([...(await client.flags('INBOX')).get(uid!)!].sort(), ['\\Flagged', '\\Seen'])
    await client.move('INBOX', [uid!], 'Archive')
    assert.deepEqual(await client.uids('INBOX'), [])
    const archived = await client.uids('Archive')
    assert.equal(archived.length, 2)
    await client.expunge('Archive', [archived[0]!])
    assert.deepEqual(await client.uids('Archive'), [archived[1]])
    const appended = await client.append('Drafts', mail('draft'), ['\\Draft'])
    assert.deepEqual(await client.uids('Drafts'), [appended])
  })

  test('doveadm reaches the server: a new UIDVALIDITY for a folder', async () => {
    await server.deliver(USER, mail('before reset'))
    const before = await server.doveadm('-f', 'flow', 'mailbox', 'status', '-u', USER, 'uidvalidity', 'INBOX')
    const old = Number(/uidvalidity=(\d+)/.exec(before)?.[1])
    await server.doveadm('mailbox', 'update', '-u', USER, '--uid-validity', String(old + 7), 'INBOX')
    const now = await server.doveadm('-f', 'flow', 'mailbox', 'status', '-u', USER, 'uidvalidity', 'INBOX')
    assert.equal(Number(/uidvalidity=(\d+)/.exec(now)?.[1]), old + 7)
  })
})
