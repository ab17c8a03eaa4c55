// Seeded random sequences of user actions, service events, page fetches, held and failed replies and
// dropped WebSockets, run against the real local service. Once everything has settled, what the store
// shows (rows, folder counts, the cached list) must be what the service holds, and no user action may
// be lost. A failing seed prints its sequence; PELIMO_CONSISTENCY_SEED (a comma-separated list) reruns chosen seeds.
import { createPinia, setActivePinia } from 'pinia'
import { afterAll, beforeAll, expect, test } from 'vitest'
import WebSocket from 'ws'
import { startService, type RunningService } from '../../../devservice/main'
import { useAuthStore } from '../../foundation/auth'
import type { Folder, MessageAction, MessagePage, MessageSummary } from '../../foundation/platform/records'
import { api } from '../../foundation/platform/serviceClient'
import { RealtimeChannel } from '../realtime'
import { storeTimers } from './context'
import { useMailStore, type MailStore } from './mail'
import { offlineCache } from './offlineCache'
import { freshDatabase } from './testing'
import { listCacheKey, listQuery, type View } from './views'

const STEPS = 150
const SEEDS = process.env.PELIMO_CONSISTENCY_SEED ? process.env.PELIMO_CONSISTENCY_SEED.split(',').map(Number) : [1, 2, 3]
const PASSWORD = 'consistency-password'

function random(seed: number): () => number {
  let state = seed >>> 0
  return () => {
    state = (state + 0x6d2b79f5) >>> 0
    let t = state
    t = Math.imul(t ^ (t >>> 15), t | 1)
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61)
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296
  }
}

// ---- the network between the store and the service: replies can be held or lost -----------------

const realFetch = globalThis.fetch
const network = {
  unanswered: 0,
  held: [] as Array<() => void>,
  holdNext: 0,
  failNext: 0,
  waiters: [] as Array<() => void>,
}

function wake(): void {
  for (const waiter of network.waiters.splice(0)) waiter()
}

/** Resolves once every request sent so far has been answered by the service (a held reply counts). */
function serviceAnswered(): Promise<void> {
  if (network.unanswered === 0) return Promise.resolve()
  return new Promise((resolve) => network.waiters.push(resolve))
}

const storeFetch: typeof fetch = async (input, init) => {
  if (network.failNext > 0) {
    network.failNext -= 1
    throw new TypeError('fetch failed')
  }
  const hold = network.holdNext > 0
  if (hold) network.holdNext -= 1
  network.unanswered += 1
  let reply: Response
  let text: string
  try {
    reply = await realFetch(input, init)
    text = await reply.text()
  } finally {
    network.unanswered -= 1
    wake()
  }
  if (hold) await new Promise<void>((resolve) => network.held.push(resolve))
  return new Response(reply.status === 204 ? null : text, { status: reply.status, statusText: reply.statusText, headers: reply.headers })
}

// ---- one clock for the store's and the channel's timers ------------------------------------------

const clock = {
  timers: new Map<number, { at: number; run: () => void }>(),
  now: 0,
  next: 1,
  set(run: () => void, ms: number): number {
    const id = clock.next++
    clock.timers.set(id, { at: clock.now + ms, run })
    return id
  },
  clear(id: unknown): void {
    clock.timers.delete(id as number)
  },
  /** Time passes until the earliest timer fires. */
  step(): void {
    const [id, timer] = [...clock.timers].sort((a, b) => a[1].at - b[1].at)[0] ?? []
    if (id === undefined || !timer) return
    clock.timers.delete(id)
    clock.now = timer.at
    timer.run()
  },
}

async function turns(count = 30): Promise<void> {
  for (let i = 0; i < count; i++) await new Promise((resolve) => setImmediate(resolve))
}

async function until(ready: () => boolean, what: string): Promise<void> {
  for (let i = 0; i < 20_000; i++) {
    if (ready()) return
    await new Promise((resolve) => setImmediate(resolve))
  }
  throw new Error(`${what} never happened`)
}

// ---- the service and a second device of the same user -------------------------------------------

let service: RunningService

async function call<T>(method: string, path: string, token: string | null, body?: unknown): Promise<T> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' }
  if (token) headers.Authorization = `Bearer ${token}`
  const reply = await realFetch(service.url + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) })
  const text = await reply.text()
  if (!reply.ok) throw new Error(`${method} ${path}: ${reply.status} ${text}`)
  return (text ? JSON.parse(text) : undefined) as T
}

beforeAll(async () => {
  service = await startService({ host: '127.0.0.1', port: 0, devControls: true, syncDelayMs: 30, seed: 1, size: 0, publicOrigin: '', emailVerification: false, demoMailSeconds: 0 })
  globalThis.fetch = storeFetch
  storeTimers.set = (run, ms) => clock.set(run, ms)
  storeTimers.clear = (id) => clock.clear(id)
})

afterAll(async () => {
  globalThis.fetch = realFetch
  await service?.close()
})

interface Expectation {
  ids: string[]
  field: 'flagged' | 'role'
  value: boolean | string
  done: boolean
}

async function runSeed(seed: number): Promise<void> {
  const rand = random(seed)
  const pick = <T>(list: readonly T[]): T => list[Math.floor(rand() * list.length)]!
  const weighted = <T>(list: ReadonlyArray<[number, T]>): T => {
    let left = rand() * list.reduce((sum, [weight]) => sum + weight, 0)
    for (const [weight, item] of list) {
      left -= weight
      if (left < 0) return item
    }
    return list[list.length - 1]![1]
  }
  const log: string[] = []
  const expectations: Expectation[] = []

  freshDatabase()
  setActivePinia(createPinia())
  network.holdNext = 0
  network.failNext = 0
  const email = `consistency-${seed}-${Date.now()}@example.com`
  const created = await call<{ account: { id: string } }>('POST', '/__dev/users', null, { email, password: PASSWORD, mailbox: `box-${seed}@mail.pelimo.test` })
  const accountId = created.account.id
  for (let t = 0; t < 6; t++) {
    await call('POST', '/__dev/deliver', null, { accountId, count: 1 + (t % 3), threadId: `thread-${seed}-${t}`, subject: `Topic ${t}`, flagged: t % 2 === 0 })
  }
  await call('POST', '/__dev/deliver', null, { accountId, count: 8, subject: 'Single' })
  const other = await call<{ token: string }>('POST', '/api/v1/auth/login', null, { email, password: PASSWORD, device: { name: 'Other', platform: 'linux' } })

  api.setServer(service.url)
  const auth = useAuthStore()
  await auth.login(email, PASSWORD)
  const mail: MailStore = useMailStore()
  const channel = new RealtimeChannel(mail, auth, {
    token: () => api.token,
    wsUrl: () => `${service.url.replace(/^http/, 'ws')}/api/v1/ws`,
    createSocket: (url) => new WebSocket(url) as unknown as globalThis.WebSocket,
    notify: () => undefined,
    watching: () => true,
    setTimer: (run, ms) => clock.set(run, ms),
    clearTimer: (id) => clock.clear(id),
    events: null,
    document: null,
  })
  channel.connect()
  await mail.loadAccounts()
  await mail.select({ kind: 'unified', role: 'inbox' })
  await until(() => channel.state.live, 'the first ready')

  const folders = (): Folder[] => mail.folders.filter((f) => f.accountId === accountId)
  const roleFolder = (role: string) => folders().find((f) => f.role === role)!
  const views = (): View[] => [
    { kind: 'unified', role: 'inbox' },
    { kind: 'unified', role: 'flagged' },
    { kind: 'folder', folderId: roleFolder('inbox').id },
    { kind: 'folder', folderId: roleFolder('archive').id },
  ]
  const serverIds = async (): Promise<string[]> => {
    const ids: string[] = []
    for (const role of ['inbox', 'archive']) {
      const page = await call<MessagePage>('GET', `/api/v1/mail/messages?folder=${roleFolder(role).id}&limit=200`, other.token)
      ids.push(...page.items.map((m) => m.id))
    }
    return ids
  }
  const targetsOf = (row: MessageSummary): string[] => (row.thread && rand() < 0.7 ? row.thread.ids : [row.id])
  const roleAfter: Partial<Record<MessageAction, string>> = { archive: 'archive', trash: 'trash', inbox: 'inbox' }

  function userAct(ids: string[], action: MessageAction): void {
    const expectation: Expectation | null =
      action === 'flag' || action === 'unflag'
        ? { ids, field: 'flagged', value: action === 'flag', done: false }
        : roleAfter[action]
          ? { ids, field: 'role', value: roleAfter[action]!, done: false }
          : null
    if (expectation) expectations.push(expectation)
    mail.act(ids, action).then(
      () => {
        if (expectation) expectation.done = true
      },
      () => undefined,
    )
  }

  // Weights: actions and events often, the steps that heal everything (a reconnection, a view change) rarely.
  const steps: Array<[number, () => Promise<void> | void]> = [
    [6, () => {
      if (mail.items.length === 0) return
      const row = pick(mail.items)
      const action = pick<MessageAction>(['read', 'unread', 'flag', 'unflag', 'archive', 'trash', 'inbox'])
      const ids = targetsOf(row)
      log.push(`user ${action} ${ids.join(',')}`)
      userAct(ids, action)
    }],
    [2, () => {
      const id = mail.items.length > 0 && rand() < 0.8 ? pick(mail.items).id : null
      log.push(`open ${id}`)
      void mail.open(id)
    }],
    [1, () => {
      const view = pick(views())
      log.push(`select ${JSON.stringify(view)}`)
      void mail.select(view)
    }],
    [2, () => {
      log.push('reload')
      void mail.reload()
    }],
    [1, () => {
      log.push('readAll')
      mail.readAll().catch(() => undefined)
    }],
    [3, async () => {
      const thread = rand() < 0.5 ? `thread-${seed}-${Math.floor(rand() * 6)}` : undefined
      log.push(`deliver ${thread ?? 'single'}`)
      await call('POST', '/__dev/deliver', null, { accountId, threadId: thread, flagged: rand() < 0.3, subject: 'New' })
    }],
    [6, async () => {
      const ids = await serverIds()
      if (ids.length === 0) return
      const id = pick(ids)
      const action = pick<MessageAction>(['read', 'unread', 'flag', 'unflag', 'archive', 'inbox'])
      log.push(`other ${action} ${id}`)
      await call('POST', '/api/v1/mail/messages/actions', other.token, { ids: [id], action })
      if (action === 'flag' || action === 'unflag') expectations.push({ ids: [id], field: 'flagged', value: action === 'flag', done: true })
      else if (roleAfter[action]) expectations.push({ ids: [id], field: 'role', value: roleAfter[action]!, done: true })
    }],
    [4, () => {
      network.holdNext = 1 + Math.floor(rand() * 2)
      log.push(`hold ${network.holdNext}`)
    }],
    [4, () => {
      if (network.held.length === 0) return
      const index = Math.floor(rand() * network.held.length)
      log.push(`release ${index}`)
      network.held.splice(index, 1)[0]!()
    }],
    [1, () => {
      network.failNext = 1
      log.push('fail next')
    }],
    [1, async () => {
      log.push('drop websockets')
      await call('POST', '/__dev/ws/drop', null)
    }],
    [2, () => {
      log.push('time passes')
      clock.step()
    }],
  ]

  try {
    for (let i = 0; i < STEPS; i++) {
      const run = weighted(steps)
      await run()
      // Every request is at the service before the next step, so the service sees them in step order.
      await serviceAnswered()
      await turns(3)
    }
    await settle(mail, channel, accountId)
    await compare(mail, other.token, accountId, expectations)
  } catch (error) {
    console.error(`seed ${seed} failed after:\n  ${log.join('\n  ')}`)
    throw error
  } finally {
    channel.end()
    network.holdNext = 0
    network.failNext = 0
    for (const release of network.held.splice(0)) release()
    await mail.reset()
  }
}

let marker = 0

async function settle(mail: MailStore, channel: RealtimeChannel, accountId: string): Promise<void> {
  network.holdNext = 0
  network.failNext = 0
  for (let round = 0; round < 200; round++) {
    for (const release of network.held.splice(0)) release()
    await serviceAnswered()
    await turns()
    if (network.held.length > 0 || network.unanswered > 0) continue
    if (!channel.state.live) {
      if (clock.timers.size > 0) clock.step()
      await until(() => channel.state.live || (!channel.state.connected && clock.timers.size > 0), 'a live socket')
      continue
    }
    if (clock.timers.size > 0) {
      clock.step()
      continue
    }
    // Frames travel apart from replies: a marker announced after everything else shows the channel drained.
    const text = `settled-${++marker}`
    await call('POST', '/__dev/sync', null, { accountId, syncStatus: 'error', syncError: text })
    await until(() => !channel.state.live || mail.accounts.some((a) => a.syncError === text), 'the marker frame')
    await turns()
    if (network.unanswered === 0 && network.held.length === 0 && clock.timers.size === 0 && !mail.loading && channel.state.live) return
  }
  throw new Error('the store never settled')
}

function shape(row: MessageSummary) {
  return {
    id: row.id,
    seen: row.seen,
    flagged: row.flagged,
    folderId: row.folderId,
    thread: row.thread && { count: row.thread.count, unread: row.thread.unread, ids: [...row.thread.ids].sort() },
  }
}

async function compare(mail: MailStore, token: string, accountId: string, expectations: Expectation[]): Promise<void> {
  const query = listQuery(mail.selection, { unreadOnly: false, search: '', threads: mail.threadsOn })
  const params = new URLSearchParams(Object.entries({ ...query, limit: 200 }).map(([k, v]) => [k, String(v)]))
  const page = await call<MessagePage>('GET', `/api/v1/mail/messages?${params}`, token)
  expect(mail.items.map(shape)).toEqual(page.items.map(shape))
  const folders = await call<Folder[]>('GET', '/api/v1/mail/folders', token)
  expect(mail.folders.filter((f) => f.accountId === accountId).map((f) => [f.id, f.unreadCount])).toEqual(
    folders.filter((f) => f.accountId === accountId).map((f) => [f.id, f.unreadCount]),
  )
  const cached = await offlineCache().get<MessageSummary[]>(listCacheKey(mail.selection, mail.threadsOn))
  expect(cached?.map(shape)).toEqual(mail.items.map(shape))

  // The last successful change of each message decides its state on the service.
  const last = new Map<string, Expectation>()
  for (const expectation of expectations) {
    for (const id of expectation.ids) {
      const key = `${id}:${expectation.field}`
      if (expectation.done) last.set(key, expectation)
      else last.delete(key)
    }
  }
  const roleById = new Map(folders.map((f) => [f.id, f.role as string]))
  // Trashing what is already in the trash deletes it for good.
  const trashed = new Set(expectations.filter((e) => e.done && e.value === 'trash').flatMap((e) => e.ids))
  for (const [key, expectation] of last) {
    const id = key.split(':')[0]!
    const message = await call<MessageSummary>('GET', `/api/v1/mail/messages/${id}`, token).catch((error: Error) => {
      if (trashed.has(id) && error.message.includes(' 404 ')) return null
      throw error
    })
    if (!message) continue
    const actual = expectation.field === 'flagged' ? message.flagged : roleById.get(message.folderId)
    expect({ id, [expectation.field]: actual }).toEqual({ id, [expectation.field]: expectation.value })
  }
}

test.each(SEEDS)('seed %i: the store ends as the service holds it', async (seed) => {
  await runSeed(seed)
}, 60_000)
