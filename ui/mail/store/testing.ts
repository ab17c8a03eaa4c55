// Test support for the mail store: a scripted stand-in for the service's mail operations whose
// replies can be held and released one by one, so tests decide the order in which they arrive.
import { IDBFactory } from 'fake-indexeddb'
import { vi } from 'vitest'
import { accountsApi } from '../../foundation/platform/accountsApi'
import { mailApi } from '../../foundation/platform/mailApi'
import type { Folder, MailAccount, Message, MessagePage, MessageQuery, MessageSummary } from '../../foundation/platform/records'
import { ServiceError } from '../../foundation/platform/serviceError'
import { useAuthStore } from '../../foundation/auth'
import { useOfflineCacheFactory } from './offlineCache'
import { useMailStore } from './mail'
import type { View } from './views'

export interface Call {
  name: string
  args: unknown[]
}

export interface HeldCall extends Call {
  /** Answers with what the service holds at this moment. */
  answer(): void
  fail(error?: unknown): void
}

type Handler = (...args: never[]) => unknown

export const networkError = (): ServiceError => new ServiceError('network error', 0, 'network')
export const refusal = (status = 404, code = 'not_found', message = 'Not found'): ServiceError => new ServiceError(message, status, code)

export function account(id: string, extra: Partial<MailAccount> = {}): MailAccount {
  return {
    id,
    email: `${id}@example.com`,
    displayName: '',
    senderName: '',
    color: '',
    provider: '',
    authType: 'password',
    syncStatus: 'idle',
    syncError: '',
    pausedReason: '',
    ...extra,
  }
}

export function folder(id: string, accountId: string, role: Folder['role'], unreadCount = 0): Folder {
  return { id, accountId, name: id, delimiter: '/', displayName: id, role, sortOrder: 0, selectable: true, unreadCount }
}

let clock = Date.parse('2026-03-01T12:00:00Z')

export function row(id: string, extra: Partial<MessageSummary> = {}): MessageSummary {
  clock -= 60_000
  return {
    id,
    accountId: 'a1',
    folderId: 'inbox1',
    threadId: '',
    from: { name: `Sender ${id}`, email: `${id}@sender.example` },
    subject: `Subject ${id}`,
    snippet: '',
    date: new Date(clock).toISOString(),
    seen: false,
    flagged: false,
    answered: false,
    hasAttachments: false,
    ...extra,
  }
}

export function full(summary: MessageSummary): Message {
  return { ...summary, to: [], cc: [], replyTo: [], body: { html: '', text: `Body of ${summary.id}` }, attachments: [] }
}

export class ServiceDouble {
  accounts: MailAccount[] = []
  folders: Folder[] = []
  /** Rows the list answers with, per query; the default lists every row. */
  pages: (query: MessageQuery) => MessagePage = () => ({ items: this.rows })
  rows: MessageSummary[] = []
  bodies = new Map<string, Message>()
  calls: Call[] = []
  held: HeldCall[] = []
  /** Names of operations whose next calls are held; a count of how many. */
  private holding = new Map<string, number>()
  /** Names of operations whose next calls fail, with the error. */
  private failing = new Map<string, unknown[]>()
  readAllUpdated = 0

  private handlers: Record<string, Handler> = {
    list: () => this.accounts,
    folders: () => this.folders,
    messages: (query: MessageQuery) => this.pages(query),
    message: (id: string) => {
      const body = this.bodies.get(id) ?? (this.rows.find((r) => r.id === id) && full(this.rows.find((r) => r.id === id)!))
      if (!body) throw refusal()
      return body
    },
    thread: (threadId: string) => ({ items: this.rows.filter((r) => r.threadId === threadId).map(full) }),
    act: () => undefined,
    readAll: () => ({ updated: this.readAllUpdated }),
  }

  hold(name: string, count = 1): void {
    this.holding.set(name, (this.holding.get(name) ?? 0) + count)
  }

  failNext(name: string, error: unknown = networkError()): void {
    this.failing.set(name, [...(this.failing.get(name) ?? []), error])
  }

  heldCall(name: string): HeldCall {
    const call = this.held.find((c) => c.name === name)
    if (!call) throw new Error(`no held call of ${name}`)
    this.held.splice(this.held.indexOf(call), 1)
    return call
  }

  count(name: string): number {
    return this.calls.filter((c) => c.name === name).length
  }

  private call(name: string, args: unknown[]): Promise<unknown> {
    this.calls.push({ name, args })
    const failures = this.failing.get(name)
    const held = this.holding.get(name) ?? 0
    const run = () => (this.handlers[name] as (...a: unknown[]) => unknown)(...args)
    if (held > 0) {
      this.holding.set(name, held - 1)
      return new Promise((resolve, reject) => {
        this.held.push({
          name,
          args,
          answer: () => {
            try {
              resolve(structuredClone(run()))
            } catch (error) {
              reject(error)
            }
          },
          fail: (error = networkError()) => reject(error),
        })
      })
    }
    if (failures && failures.length > 0) return Promise.reject(failures.shift())
    try {
      return Promise.resolve(structuredClone(run()))
    } catch (error) {
      return Promise.reject(error)
    }
  }

  install(): void {
    vi.spyOn(accountsApi, 'list').mockImplementation(() => this.call('list', []) as never)
    for (const name of ['folders', 'messages', 'message', 'thread', 'act', 'readAll'] as const) {
      vi.spyOn(mailApi, name).mockImplementation(((...args: unknown[]) => this.call(name, args)) as never)
    }
  }
}

/** Each test gets an empty database of its own. */
export function freshDatabase(): IDBFactory {
  const factory = new IDBFactory()
  useOfflineCacheFactory(factory)
  return factory
}

/** Lets every pending promise and database callback run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setImmediate(resolve))
}

/** Lets pending promises and database callbacks run until `ready` holds; fails when it never does. */
export async function until(ready: () => boolean, what = 'condition'): Promise<void> {
  for (let i = 0; i < 500; i++) {
    if (ready()) return
    await new Promise((resolve) => setImmediate(resolve))
  }
  throw new Error(`${what} never came true`)
}

/** The signed-in user every store test runs as. */
export function signInTestUser(): void {
  useAuthStore().user = { id: 'u1', email: 'u1@example.com', displayName: '', emailVerified: true, isAdmin: false, settings: {} }
}

/** A store whose view `view` was loaded from `service` holding `rows`. */
export async function loadedStore(service: ServiceDouble, rows: MessageSummary[], view: View = { kind: 'unified', role: 'inbox' }) {
  const mail = useMailStore()
  service.rows = rows
  await mail.loadAccounts()
  await mail.select(view)
  return mail
}
