// Figures for bench/mail-store; see that script.
import { createPinia, setActivePinia } from 'pinia'
import { test, vi } from 'vitest'
import { useAuthStore } from '@/foundation/auth'
import type { MessageSummary } from '@/foundation/platform/records'
import { useMailStore } from '@/mail/store/mail'
import { offlineCache } from '@/mail/store/offlineCache'
import { reuseUnchanged } from '@/mail/store/rows'
import { SeenLedger } from '@/mail/store/seen'
import { account, folder, freshDatabase, ServiceDouble, until } from '@/mail/store/testing'

const SIZES = [1_000, 10_000, 100_000]
const BASE = Date.parse('2026-03-01T12:00:00Z')

function rows(count: number, prefix = 'm'): MessageSummary[] {
  return Array.from({ length: count }, (_, i) => ({
    id: `${prefix}${i}`,
    accountId: 'a1',
    folderId: 'inbox1',
    threadId: `t${i}`,
    from: { name: `Sender ${i % 97}`, email: `s${i % 97}@example.com` },
    subject: `Subject ${i}`,
    snippet: 'A line of text',
    date: new Date(BASE - i * 60_000).toISOString(),
    seen: i % 3 === 0,
    flagged: false,
    answered: false,
    hasAttachments: false,
    thread: { count: 1, unread: i % 3 === 0 ? 0 : 1, ids: [`${prefix}${i}`], participants: [] },
  }))
}

function store(items: MessageSummary[]) {
  setActivePinia(createPinia())
  useAuthStore().user = { id: 'u1', email: 'u1@example.com', displayName: '', emailVerified: true, isAdmin: false, settings: {} }
  const mail = useMailStore()
  mail.folders = [folder('inbox1', 'a1', 'inbox', items.length)]
  mail.items = items
  return mail
}

/** Median microseconds per call over a few rounds. */
function perCall(calls: number, run: (i: number) => void): number {
  const rounds: number[] = []
  for (let round = 0; round < 5; round++) {
    const start = performance.now()
    for (let i = 0; i < calls; i++) run(round * calls + i)
    rounds.push(((performance.now() - start) * 1000) / calls)
  }
  return rounds.sort((a, b) => a - b)[2]!
}

// The least any change of an immutable row list costs: one copy of the list. Measured in the same run,
// so a loaded machine shows in both figures and the ratio stays readable.
const baselines = new Map<number, number>()
function baseline(size: number): number {
  if (!baselines.has(size)) {
    const list = rows(size)
    let sink = 0
    baselines.set(size, perCall(Math.max(5, Math.round(200_000 / size)), (i) => {
      const copy = list.map((row, at) => (at === i % size ? { ...row } : row))
      sink += copy.length
    }))
    if (sink < 0) console.log(sink)
  }
  return baselines.get(size)!
}

function report(name: string, figures: number[]): void {
  const cells = figures.map((us, i) => {
    const size = SIZES[i]!
    return `${size.toLocaleString('en')} rows: ${us.toFixed(1)} µs (${(us / baseline(size)).toFixed(1)}× a list copy)`
  })
  const growth = figures.map((us, i) => (i === 0 ? '' : ` ×${(us / figures[i - 1]!).toFixed(1)}`)).join('')
  console.log(`${name}\n  ${cells.join('\n  ')}\n  growth per ×10 rows:${growth}`)
}

test('hot paths against views of 1k, 10k and 100k rows', () => {
  freshDatabase()
  const calls = (size: number) => Math.max(5, Math.round(200_000 / size))

  report(
    'applyEvent("message.new")',
    SIZES.map((size) => {
      const mail = store(rows(size))
      return perCall(calls(size), (i) =>
        mail.applyEvent({
          type: 'message.new',
          data: { message: { ...rows(1, `new${i}-`)[0]!, threadId: `nt${i}`, date: new Date(BASE + (i + 1) * 1000).toISOString() }, notify: false },
        }),
      )
    }),
  )

  report(
    'applySeen of one id',
    SIZES.map((size) => {
      const mail = store(rows(size))
      return perCall(calls(size), (i) => mail.applySeen([`m${(i * 7919) % size}`], i % 2 === 0))
    }),
  )

  report(
    'reconciling a 50-row page',
    SIZES.map((size) => {
      const shown = rows(size)
      const ledger = new SeenLedger()
      // Local changes still in flight, some of them inside the fetched page.
      for (let i = 0; i < 20; i++) {
        ledger.record(`m${i * 3}`, true)
        ledger.pending.set(`m${i * 3}`, ledger.revision)
      }
      const page = structuredClone(shown.slice(0, 50))
      return perCall(calls(size), () => {
        const snapshot = ledger.snapshot()
        reuseUnchanged(ledger.reconcile(page, snapshot, shown), shown)
      })
    }),
  )
})

test('opening the unified inbox from the offline cache with 10,000 cached rows', async () => {
  const times: number[] = []
  for (let round = 0; round < 5; round++) {
    freshDatabase()
    await offlineCache().claim('u1')
    await offlineCache().set('accounts', [account('a1')])
    await offlineCache().set('folders', [folder('inbox1', 'a1', 'inbox', 10_000)])
    await offlineCache().set('list:unified:inbox:t', rows(10_000))
    // The service does not answer: what shows is what the cache holds.
    const service = new ServiceDouble()
    service.install()
    for (const name of ['list', 'folders', 'messages']) service.hold(name)
    setActivePinia(createPinia())
    useAuthStore().user = { id: 'u1', email: 'u1@example.com', displayName: '', emailVerified: true, isAdmin: false, settings: {} }
    const start = performance.now()
    const mail = useMailStore()
    void mail.loadAccounts()
    void mail.select({ kind: 'unified', role: 'inbox' })
    await until(() => mail.items.length === 10_000 && mail.loaded, 'cached rows')
    times.push(performance.now() - start)
    vi.restoreAllMocks()
  }
  times.sort((a, b) => a - b)
  const list = rows(10_000)
  const clones: number[] = []
  for (let i = 0; i < 5; i++) {
    const start = performance.now()
    structuredClone(list)
    clones.push(performance.now() - start)
  }
  clones.sort((a, b) => a - b)
  console.log(
    `unified inbox from the cache (10,000 rows, in-memory database): median ${times[2]!.toFixed(1)} ms, best ${times[0]!.toFixed(1)} ms` +
      ` (one structured clone of the rows: ${clones[2]!.toFixed(1)} ms)`,
  )
})
