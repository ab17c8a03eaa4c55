// The mail store's state and private bookkeeping, shared by the modules that implement its
// operations (loading, actions, events). Only the store's entry module hands state to the views.
import { computed, ref, shallowRef, type ComputedRef, type Ref, type ShallowRef } from 'vue'
import type { Folder, FolderRole, MailAccount, Message, ThreadMessage } from '../../foundation/platform/records'
import { ServiceError } from '../../foundation/platform/serviceError'
import { offlineCache, type OfflineCache } from './offlineCache'
import type { Row } from './rows'
import { SeenLedger } from './seen'
import { isFiltered, listCacheKey, UNIFIED_INBOX, type View } from './views'

export const MEMORY_CACHE_SIZE = 60
export const SEARCH_DEBOUNCE_MS = 200
export const DELAYED_RELOAD_MS = 800

/** Full messages by id, at most 60; the entry inserted first goes first, a replaced value keeps its place. */
export class MemoryCache {
  private readonly entries = new Map<string, Message>()
  constructor(private readonly limit = MEMORY_CACHE_SIZE) {}
  get(id: string): Message | undefined {
    return this.entries.get(id)
  }
  has(id: string): boolean {
    return this.entries.has(id)
  }
  set(id: string, message: Message): void {
    this.entries.set(id, message)
    if (this.entries.size > this.limit) this.entries.delete(this.entries.keys().next().value!)
  }
  delete(id: string): void {
    this.entries.delete(id)
  }
  clear(): void {
    this.entries.clear()
  }
  get size(): number {
    return this.entries.size
  }
}

/**
 * Only a missing reply (no network, a time-out) or the service's own trouble (5xx) means the service
 * cannot be reached; any other refusal is an answer and is shown as such.
 */
export function isUnreachable(error: unknown): boolean {
  if (!(error instanceof ServiceError)) return true
  return error.status === 0 || error.status >= 500
}

export function errorMessage(error: unknown): string {
  return error instanceof Error && error.message !== '' ? error.message : String(error)
}

function browserOffline(): boolean {
  return typeof navigator !== 'undefined' && navigator.onLine === false
}

/**
 * The browser's own word on the network moves `offline` at once, before any request has to fail.
 * Returns the function that stops listening.
 */
export function followBrowserNetwork(offline: Ref<boolean>, events: EventTarget | null = typeof window === 'undefined' ? null : window): () => void {
  if (!events) return () => undefined
  const lost = () => {
    offline.value = true
  }
  const back = () => {
    offline.value = false
  }
  events.addEventListener('offline', lost)
  events.addEventListener('online', back)
  return () => {
    events.removeEventListener('offline', lost)
    events.removeEventListener('online', back)
  }
}

/** The store's two timers (search debounce, delayed reload) go through here, so tests can run them on their own clock. */
export const storeTimers = {
  set: (run: () => void, ms: number): unknown => setTimeout(run, ms),
  clear: (timer: unknown): void => clearTimeout(timer as ReturnType<typeof setTimeout>),
}

export interface MailContext {
  accounts: Ref<MailAccount[]>
  folders: Ref<Folder[]>
  loaded: Ref<boolean>
  offline: Ref<boolean>
  selection: Ref<View>
  unreadOnly: Ref<boolean>
  search: Ref<string>
  items: ShallowRef<readonly Row[]>
  cursor: Ref<string>
  loading: Ref<boolean>
  exhausted: Ref<boolean>
  serverMore: Ref<boolean>
  loadingOlder: Ref<boolean>
  deepSearching: Ref<boolean>
  listError: Ref<string | null>
  selectedId: Ref<string | null>
  openMessage: ShallowRef<Message | null>
  openThread: ShallowRef<readonly ThreadMessage[]>
  openLoading: Ref<boolean>
  openError: Ref<string | null>

  threadsOn: ComputedRef<boolean>
  folderById: ComputedRef<Map<string, Folder>>

  ledger: SeenLedger
  memory: MemoryCache
  generation: { session: number; list: number; open: number; accounts: number }
  /** The cache key of the view the rows belong to, and whether they are filtered rows; null: none. */
  rows: { key: string | null; filtered: boolean }
  /** Events that changed rows or counts, so a fetch can tell that it raced one. */
  events: { rows: number; folders: number }
  /** Ids that removing actions still wait on the service for, with how many such actions each. */
  removing: Map<string, number>
  /** A list cache write waiting for the current burst of changes to end. */
  listWrite: { queued: boolean }
  timers: { search: unknown; reload: unknown }
  cache(): OfflineCache
  /** The signed-in user's id, null when not known (an offline start). */
  userId(): string | null
  toastError(message: string): void
}

export interface ContextHooks {
  threads: () => boolean
  userId: () => string | null
  toastError: (message: string) => void
}

export function createContext(hooks: ContextHooks): MailContext {
  const folders = ref<Folder[]>([])
  return {
    accounts: ref<MailAccount[]>([]),
    folders,
    loaded: ref(false),
    offline: ref(browserOffline()),
    selection: ref<View>(UNIFIED_INBOX),
    unreadOnly: ref(false),
    search: ref(''),
    items: shallowRef<readonly Row[]>([]),
    cursor: ref(''),
    loading: ref(false),
    exhausted: ref(false),
    serverMore: ref(false),
    loadingOlder: ref(false),
    deepSearching: ref(false),
    listError: ref<string | null>(null),
    selectedId: ref<string | null>(null),
    openMessage: shallowRef<Message | null>(null),
    openThread: shallowRef<readonly ThreadMessage[]>([]),
    openLoading: ref(false),
    openError: ref<string | null>(null),
    threadsOn: computed(() => hooks.threads()),
    folderById: computed(() => new Map(folders.value.map((folder) => [folder.id, folder]))),
    ledger: new SeenLedger(),
    memory: new MemoryCache(),
    generation: { session: 0, list: 0, open: 0, accounts: 0 },
    rows: { key: null, filtered: false },
    events: { rows: 0, folders: 0 },
    removing: new Map(),
    listWrite: { queued: false },
    timers: { search: null, reload: null },
    cache: offlineCache,
    userId: hooks.userId,
    toastError: hooks.toastError,
  }
}

// ---- small shared helpers ------------------------------------------------------------------------

export function currentCacheKey(ctx: MailContext): string {
  return listCacheKey(ctx.selection.value, ctx.threadsOn.value)
}

export function filterActive(ctx: MailContext): boolean {
  return isFiltered({ unreadOnly: ctx.unreadOnly.value, search: ctx.search.value })
}

/** Records which view the rows on screen belong to. */
export function markRows(ctx: MailContext, key: string | null, filtered: boolean): void {
  ctx.rows.key = key
  ctx.rows.filtered = filtered
}

/**
 * Writes the rows to their view's cache, only when they are that view's plain rows. Changes made in
 * one go (a burst of events, an action and its undo) share one write of the rows as they end up:
 * copying a large view into the database on every change would cost more than the change itself.
 */
export function writeListCache(ctx: MailContext): void {
  const key = currentCacheKey(ctx)
  if (filterActive(ctx) || ctx.rows.filtered || ctx.rows.key !== key) return
  if (ctx.listWrite.queued) return
  ctx.listWrite.queued = true
  const session = ctx.generation.session
  queueMicrotask(() => {
    ctx.listWrite.queued = false
    if (session !== ctx.generation.session) return
    const current = currentCacheKey(ctx)
    if (current !== key || filterActive(ctx) || ctx.rows.filtered || ctx.rows.key !== key) return
    void ctx.cache().set(key, ctx.items.value.slice())
  })
}

export function folderRoleOf(ctx: MailContext, folderId: string): FolderRole | '' {
  return ctx.folderById.value.get(folderId)?.role ?? ''
}

/** A plain copy for the database: reactive proxies cannot be stored. */
export function plain<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T
}

export interface KnownMessage {
  id: string
  seen: boolean
  folderId: string
  flagged: boolean
  threadId?: string
  thread?: Row['thread']
}

/** A message as the store knows it: in the rows, the conversation on display, the open message, the memory cache. */
export function findKnown(ctx: MailContext, id: string): KnownMessage | undefined {
  return (
    ctx.items.value.find((row) => row.id === id) ??
    ctx.openThread.value.find((message) => message.id === id) ??
    (ctx.openMessage.value?.id === id ? ctx.openMessage.value : undefined) ??
    ctx.memory.get(id)
  )
}

/** Changes a folder's unread count in place, never below 0; returns the amount actually applied. */
export function adjustUnread(ctx: MailContext, folderId: string, delta: number): number {
  const folder = ctx.folderById.value.get(folderId)
  if (!folder || delta === 0) return 0
  const next = Math.max(0, folder.unreadCount + delta)
  const applied = next - folder.unreadCount
  folder.unreadCount = next
  return applied
}

export function clearTimer(ctx: MailContext, which: 'search' | 'reload'): void {
  const timer = ctx.timers[which]
  if (timer !== null) storeTimers.clear(timer)
  ctx.timers[which] = null
}
