// The service's mail store at 100,000 messages in one folder: how long a page of 50 takes to read, at
// the top, deep down a cursor chain, unread only, and by free text. Reports; never fails.
//   node --import tsx bench/service-mail-store.ts [messages]
import { performance } from 'node:perf_hooks'
import { SqliteMailStore, type IncomingMessage } from '../service/storage/mail.ts'
import { openMailDatabase } from '../service/tests/support/mailDatabase.ts'

const TOTAL = Number(process.argv[2] ?? 100_000)
const db = openMailDatabase()
const mail = new SqliteMailStore(db)
const words = ['invoice', 'meeting', 'report', 'holiday', 'budget', 'release', 'contract', 'review', 'lunch', 'travel']

async function main(): Promise<void> {
  await mail.saveFolders('acc', 'user', [{ name: 'INBOX', delimiter: '/', displayName: 'Inbox', role: 'inbox', selectable: true, sortOrder: 0 }])
  const folder = (await mail.accountFolders('acc'))[0]!
  const start = Date.UTC(2020, 0, 1)
  let filled = performance.now()
  for (let i = 0; i < TOTAL; i += 1000) {
    const batch: IncomingMessage[] = []
    for (let j = i; j < Math.min(TOTAL, i + 1000); j++) {
      batch.push({
        uid: j + 1,
        messageId: `<m${j}@bench.test>`,
        references: j % 4 ? [`<m${j - (j % 4)}@bench.test>`] : [],
        from: { name: `Sender ${j % 500}`, email: `sender${j % 500}@bench.test` },
        to: [{ name: 'Me', email: 'me@bench.test' }],
        cc: [],
        replyTo: [],
        subject: `${words[j % words.length]} number ${j}`,
        snippet: `A short preview about the ${words[(j * 7) % words.length]} of week ${j % 52}.`,
        date: start + Math.floor(j / 3) * 60_000,
        seen: j % 5 !== 0,
        flagged: j % 97 === 0,
        answered: false,
        size: 4000,
        hasAttachments: j % 11 === 0,
      })
    }
    await mail.storeMessages(folder.id, batch, { lowUid: 1, highUid: i + batch.length })
  }
  filled = performance.now() - filled

  const time = async (name: string, run: () => Promise<unknown>, times = 30) => {
    const samples: number[] = []
    for (let i = 0; i < times; i++) {
      const t = performance.now()
      await run()
      samples.push(performance.now() - t)
    }
    samples.sort((a, b) => a - b)
    const at = (q: number) => samples[Math.min(samples.length - 1, Math.floor(q * samples.length))]!.toFixed(2)
    console.log(`${name.padEnd(44)} p50 ${at(0.5)} ms  p95 ${at(0.95)} ms`)
  }
  console.log(`${TOTAL} messages stored in ${(filled / 1000).toFixed(1)} s (batches of 1,000, one transaction each)`)
  const top = await mail.page({ folderIds: [folder.id], after: null, limit: 50 })
  let deep = top.at(-1)!
  for (let i = 0; i < Math.floor(TOTAL / 100); i++) deep = (await mail.page({ folderIds: [folder.id], after: deep, limit: 50 })).at(-1) ?? deep
  await time('page of 50, newest', () => mail.page({ folderIds: [folder.id], after: null, limit: 51 }))
  await time('page of 50 half way down (cursor)', () => mail.page({ folderIds: [folder.id], after: deep, limit: 51 }))
  await time('page of 50, unread only', () => mail.page({ folderIds: [folder.id], after: null, limit: 51, unread: true }))
  await time('page of 50, flagged only', () => mail.page({ folderIds: [folder.id], after: null, limit: 51, flagged: true }))
  await time('page of 50, text "budget" (trigram)', () => mail.page({ folderIds: [folder.id], after: null, limit: 51, text: 'budget' }))
  await time('page of 50, text "sender42" (trigram)', () => mail.page({ folderIds: [folder.id], after: null, limit: 51, text: 'sender42' }))
  await time('conversation members', () => mail.threadMembers(top[0]!.threadId))
  db.remove()
}

await main()
