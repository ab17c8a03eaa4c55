// The mail store on its own: one order everywhere (across folders too), search, conversations
// whichever message arrives first, contacts, and IMAP UID sets.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { SqliteMailStore, type IncomingMessage } from '../storage/mail.ts'
import { uidRange } from '../imap/engine.ts'
import { openMailDatabase, type ScratchDatabase } from './support/mailDatabase.ts'

let db: ScratchDatabase
let mail: SqliteMailStore
before(() => {
  db = openMailDatabase()
  mail = new SqliteMailStore(db)
})
after(() => db.remove())

function message(uid: number, fields: Partial<IncomingMessage> = {}): IncomingMessage {
  return {
    uid,
    messageId: `<m${uid}@t>`,
    references: [],
    from: { name: 'Grace', email: 'grace@example.test' },
    to: [{ name: 'Ada', email: 'ada@example.test' }],
    cc: [],
    replyTo: [],
    subject: `Subject ${uid}`,
    snippet: '',
    date: 1_000 * uid,
    seen: false,
    flagged: false,
    answered: false,
    size: 100,
    hasAttachments: false,
    ...fields,
  }
}

async function folders(account: string): Promise<[string, string]> {
  await mail.saveFolders(account, 'u1', [
    { name: 'INBOX', delimiter: '/', displayName: 'Inbox', role: 'inbox', selectable: true, sortOrder: 0 },
    { name: 'Work', delimiter: '/', displayName: 'Work', role: '', selectable: true, sortOrder: 100 },
  ])
  const list = await mail.accountFolders(account)
  return [list.find((f) => f.name === 'INBOX')!.id, list.find((f) => f.name === 'Work')!.id]
}

describe('mail store', () => {
  test('pages newest first across folders, equal dates by the greater id, cursors continuing exactly', async () => {
    const [inbox, work] = await folders('a1')
    await mail.storeMessages(inbox, [1, 2, 3, 4].map((uid) => message(uid, { date: uid < 3 ? 5_000 : uid * 1_000 })), {})
    await mail.storeMessages(work, [5, 6].map((uid) => message(uid, { date: uid === 5 ? 5_000 : 500 })), {})
    const all = await mail.page({ folderIds: [inbox, work], after: null, limit: 100 })
    const keys = all.map((m) => [m.date, m.id] as const)
    const sorted = [...keys].sort((a, b) => b[0] - a[0] || (a[1] < b[1] ? 1 : -1))
    assert.deepEqual(keys, sorted)
    assert.equal(all.length, 6)
    const pages: string[] = []
    let after = null
    for (let i = 0; i < 10; i++) {
      const page = await mail.page({ folderIds: [inbox, work], after, limit: 2 })
      if (!page.length) break
      pages.push(...page.map((m) => m.id))
      after = page.at(-1)!
    }
    assert.deepEqual(pages, all.map((m) => m.id))
  })

  test('finds text in subject, sender and preview, short needles too', async () => {
    const [inbox] = await folders('a2')
    await mail.storeMessages(inbox, [
      message(1, { subject: 'Quarterly budget', snippet: 'numbers' }),
      message(2, { from: { name: 'Zoë Quill', email: 'zq@example.test' } }),
      message(3, { snippet: 'see you at the café' }),
    ], {})
    const find = async (text: string) => (await mail.page({ folderIds: [inbox], after: null, limit: 10, text })).map((m) => m.uid)
    const cases: Array<[string, number[]]> = [['budget', [1]], ['BUDG', [1]], ['quill', [2]], ['café', [3]], ['zq', [2]], ['nothing here', []]]
    for (const [text, uids] of cases) assert.deepEqual(await find(text), uids, text)
  })

  test('a reply stored before the message it answers joins the same conversation', async () => {
    const [inbox, work] = await folders('a3')
    const [reply] = await mail.storeMessages(inbox, [message(10, { messageId: '<reply@t>', references: ['<root@t>'] })], {})
    const [root] = await mail.storeMessages(work, [message(11, { messageId: '<root@t>' })], {})
    const [other] = await mail.storeMessages(inbox, [message(12, { messageId: '<other@t>' })], {})
    assert.equal(root!.threadId, reply!.threadId)
    assert.notEqual(other!.threadId, reply!.threadId)
    assert.deepEqual((await mail.threadMembers(reply!.threadId)).map((m) => m.uid).sort(), [10, 11])
  })

  test('conversations from References and In-Reply-To end the same whatever the order of arrival', async () => {
    // Each message: its Message-ID and the ids it names (References, then In-Reply-To). `groups` are
    // the conversations every order of arrival must end in.
    const cases: Array<{ name: string; messages: Array<[string, string[]]>; groups: string[][] }> = [
      { name: 'a reply and its parent', messages: [['root', []], ['reply', ['root']]], groups: [['reply', 'root']] },
      {
        name: 'a chain named only by In-Reply-To: the middle one links both ends',
        messages: [['root', []], ['child', ['root']], ['grandchild', ['child']]],
        groups: [['child', 'grandchild', 'root']],
      },
      {
        name: 'replies to a parent never seen, and an unrelated message',
        messages: [['one', ['missing']], ['two', ['missing']], ['alone', []]],
        groups: [['alone'], ['one', 'two']],
      },
      {
        name: 'a late parent joins two branches that each began a conversation',
        messages: [['left', ['parent']], ['right', ['parent']], ['leaf', ['right']], ['parent', ['top']], ['top', []]],
        groups: [['leaf', 'left', 'parent', 'right', 'top']],
      },
    ]
    const orders = <T,>(items: T[]): T[][] => (items.length <= 1 ? [items] : items.flatMap((item, i) => orders([...items.slice(0, i), ...items.slice(i + 1)]).map((rest) => [item, ...rest])))
    let run = 0
    for (const c of cases) {
      for (const order of orders(c.messages)) {
        const [inbox, work] = await folders(`threads-${run++}`)
        const updated = new Map<string, string>()
        for (const [index, [id, refs]] of order.entries()) {
          // Every other message in another folder: conversations cross folders.
          const { rethreaded } = await mail.storeChunk(index % 2 ? work : inbox, [message(100 + index, { messageId: `<${id}@t>`, references: refs.map((r) => `<${r}@t>`) })], {})
          for (const row of rethreaded) updated.set(row.id, row.threadId)
        }
        const held = [...(await mail.messagesOf(inbox)), ...(await mail.messagesOf(work))]
        const byThread = new Map<string, string[]>()
        for (const m of held) byThread.set(m.threadId, [...(byThread.get(m.threadId) ?? []), m.messageId.slice(1, -3)])
        const groups = [...byThread.values()].map((g) => g.sort()).sort((a, b) => a[0]!.localeCompare(b[0]!))
        const arrival = order.map(([id]) => id).join(' → ')
        assert.deepEqual(groups, c.groups, `${c.name}: ${arrival}`)
        // A message moved to another conversation after it was stored is reported with its new one.
        for (const m of held) if (updated.has(m.id)) assert.equal(updated.get(m.id), m.threadId, `${c.name}: ${arrival}`)
      }
    }
  })

  test('storing a UID twice keeps one message, and contacts leave out the own addresses', async () => {
    const [inbox] = await folders('a4')
    await mail.storeMessages(inbox, [message(1, { from: { name: 'Linus', email: 'linus@example.test' } })], {})
    const again = await mail.storeMessages(inbox, [message(1)], { highUid: 1 })
    assert.deepEqual(again, [])
    assert.equal((await mail.uids(inbox)).length, 1)
    const found = await mail.searchContacts('u1', 'li', 5, ['ada@example.test'])
    assert.deepEqual(found, [{ name: 'Linus', email: 'linus@example.test' }])
    assert.ok(!(await mail.searchContacts('u1', '', 50, ['ada@example.test'])).some((c) => c.email === 'ada@example.test'))
  })

  test('UID sets in short form', () => {
    const cases: Array<[number[], string]> = [[[1], '1'], [[3, 1, 2], '1:3'], [[1, 2, 4, 6, 7, 8], '1:2,4,6:8'], [[5, 5, 9], '5,9']]
    for (const [uids, text] of cases) assert.equal(uidRange(uids), text)
  })
})
