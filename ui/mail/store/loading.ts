// Filling the store: accounts and folders, the first page and further pages of the current view, the
// deep search pass, view changes, full messages and the message open in the reader. Every step that
// waits compares the generation it started with against the current one and drops a stale result.
import { accountsApi } from '../../foundation/platform/accountsApi'
import { mailApi } from '../../foundation/platform/mailApi'
import type { Folder, MailAccount, Message, MessagePage, ThreadMessage } from '../../foundation/platform/records'
import { ServiceError } from '../../foundation/platform/serviceError'
import {
  clearTimer,
  currentCacheKey,
  DELAYED_RELOAD_MS,
  errorMessage,
  filterActive,
  findKnown,
  folderRoleOf,
  isUnreachable,
  markRows,
  plain,
  SEARCH_DEBOUNCE_MS,
  storeTimers,
  type MailContext,
} from './context'
import { LIVE_PAGE_MARK, markOnce } from '../../foundation/startMarks'
import { reuseUnchanged, sortByDate, type Row } from './rows'
import { markSeen } from './seenActions'
import { isCachedHead, rememberHead, showWholeCachedList } from './cachedStart'
import { listQuery, UNIFIED_INBOX, viewKey, type View } from './views'

function filter(ctx: MailContext) {
  return { unreadOnly: ctx.unreadOnly.value, search: ctx.search.value, threads: ctx.threadsOn.value }
}

export async function loadAccounts(ctx: MailContext): Promise<void> {
  const session = ctx.generation.session
  const eventsBefore = ctx.events.folders
  const cache = ctx.cache()
  if (!ctx.loaded.value) {
    await cache.claim(ctx.userId())
    const [accounts, folders] = await Promise.all([cache.get<MailAccount[]>('accounts'), cache.get<Folder[]>('folders')])
    if (session !== ctx.generation.session) return
    if (!ctx.loaded.value && Array.isArray(accounts) && accounts.length > 0 && Array.isArray(folders)) {
      ctx.accounts.value = accounts
      ctx.folders.value = folders
      ctx.loaded.value = true
    }
  }
  // Only the latest fetch may apply: an older reply (held up on the way) holds older counts.
  const request = ++ctx.generation.accounts
  try {
    const [accounts, folders] = await Promise.all([accountsApi.list(), mailApi.folders()])
    if (session !== ctx.generation.session || request !== ctx.generation.accounts) return
    ctx.accounts.value = accounts
    ctx.folders.value = folders
    ctx.loaded.value = true
    ctx.offline.value = false
    void cache.claim(ctx.userId())
    void cache.set('accounts', plain(accounts))
    void cache.set('folders', plain(folders))
  } catch (error) {
    if (session !== ctx.generation.session || request !== ctx.generation.accounts) return
    if (!ctx.loaded.value) throw error
    if (isUnreachable(error)) ctx.offline.value = true
    return
  }
  // A folder event that arrived while the lists were on their way may be older or newer than them:
  // ask once more so the counts end as the service has them.
  if (ctx.events.folders !== eventsBefore) await loadAccounts(ctx)
}

function applyPage(ctx: MailContext, page: MessagePage, rows: readonly Row[], first: boolean): void {
  if (first) {
    const shown = ctx.items.value
    if (rows.length !== shown.length || rows.some((row, i) => row !== shown[i])) ctx.items.value = rows
  } else {
    const known = new Set(ctx.items.value.map((row) => row.id))
    const added = rows.filter((row) => !known.has(row.id))
    if (added.length > 0) ctx.items.value = [...ctx.items.value, ...added]
  }
  ctx.cursor.value = page.nextCursor ?? ''
  ctx.serverMore.value = page.more === 'server'
  ctx.exhausted.value = !page.nextCursor
}

export async function reload(ctx: MailContext): Promise<void> {
  const generation = ++ctx.generation.list
  const snapshot = ctx.ledger.snapshot()
  const eventsBefore = ctx.events.rows
  const view = ctx.selection.value
  const key = currentCacheKey(ctx)
  const filtered = filterActive(ctx)
  ctx.loading.value = true
  ctx.listError.value = null
  ctx.exhausted.value = false
  ctx.serverMore.value = false
  ctx.cursor.value = ''
  const query = listQuery(view, filter(ctx))
  try {
    if (!filtered) {
      const session = ctx.generation.session
      const cached = await ctx.cache().getListHead<Row>(key)
      // At start-up a second loader (the realtime channel's catch-up) overtakes the page's own
      // reload while the cache is read; rows read for the view still on screen, where nothing has
      // been shown yet, are shown rather than read again.
      const current = generation === ctx.generation.list
      const nothingShown =
        ctx.items.value.length === 0 &&
        (current ||
          (session === ctx.generation.session && ctx.rows.key !== key && currentCacheKey(ctx) === key && !filterActive(ctx)))
      // Rows shown before the page loaded are this view's cached rows: they are taken over as they are.
      const provisional = current && ctx.rows.key === null && isCachedHead(ctx.items.value)
      if (provisional) markRows(ctx, key, false)
      else if (Array.isArray(cached) && cached.length > 0 && nothingShown) {
        ctx.items.value = cached
        rememberHead(cached)
        markRows(ctx, key, false)
      }
      if (!current) return
    }
    let page: MessagePage
    try {
      page = await mailApi.messages(query)
    } catch (error) {
      if (generation !== ctx.generation.list) return
      if (view.kind === 'folder' && error instanceof ServiceError && error.status === 404) {
        await leaveGoneFolder(ctx, view.folderId)
        return
      }
      if (ctx.items.value.length > 0 && isUnreachable(error)) {
        ctx.offline.value = true
        await showWholeCachedList(ctx, generation, key)
      } else ctx.listError.value = errorMessage(error)
      return
    }
    if (generation !== ctx.generation.list) return
    const rows = reuseUnchanged(ctx.ledger.reconcile(page.items ?? [], snapshot, ctx.items.value), ctx.items.value)
    applyPage(ctx, page, rows, true)
    markOnce(LIVE_PAGE_MARK)
    markRows(ctx, key, filtered)
    ctx.offline.value = false
    if (!filtered) void ctx.cache().set(key, rows)
    if (ctx.search.value !== '') void deepSearch(ctx, generation)
    // An event applied while this page was on its way may be newer than the page: fetch again.
    if (ctx.events.rows !== eventsBefore) {
      void reload(ctx)
      return
    }
  } finally {
    if (generation === ctx.generation.list) ctx.loading.value = false
  }
}

/**
 * The folder on display was deleted (elsewhere, or while the connection was down): it leaves the
 * sidebar and the view moves to the unified inbox, so a catch-up ends instead of asking for it again.
 */
async function leaveGoneFolder(ctx: MailContext, folderId: string): Promise<void> {
  const folders = ctx.folders.value.filter((folder) => folder.id !== folderId)
  if (folders.length !== ctx.folders.value.length) {
    ctx.folders.value = folders
    void ctx.cache().set('folders', plain(folders))
  }
  await select(ctx, UNIFIED_INBOX)
}

async function deepSearch(ctx: MailContext, generation: number): Promise<void> {
  ctx.deepSearching.value = true
  try {
    const page = await mailApi.messages({ ...listQuery(ctx.selection.value, filter(ctx)), deep: true })
    if (generation !== ctx.generation.list) return
    const known = new Set(ctx.items.value.map((row) => row.id))
    const added = (page.items ?? []).filter((row) => !known.has(row.id))
    if (added.length > 0) ctx.items.value = sortByDate([...ctx.items.value, ...added])
  } catch {
    // The first pass is on screen; the mail server's extra rows are a bonus.
  } finally {
    if (generation === ctx.generation.list) ctx.deepSearching.value = false
  }
}

export async function loadMore(ctx: MailContext): Promise<void> {
  if (ctx.loading.value || ctx.exhausted.value || ctx.cursor.value === '') return
  const generation = ctx.generation.list
  const snapshot = ctx.ledger.snapshot()
  ctx.loading.value = true
  ctx.loadingOlder.value = ctx.serverMore.value
  try {
    const page = await mailApi.messages({
      ...listQuery(ctx.selection.value, filter(ctx)),
      cursor: ctx.cursor.value,
      older: ctx.serverMore.value,
    })
    if (generation !== ctx.generation.list) return
    applyPage(ctx, page, ctx.ledger.reconcile(page.items ?? [], snapshot, ctx.items.value), false)
  } finally {
    if (generation === ctx.generation.list) {
      ctx.loading.value = false
      ctx.loadingOlder.value = false
    }
  }
}

function closeReader(ctx: MailContext): void {
  ctx.generation.open += 1
  ctx.selectedId.value = null
  ctx.openMessage.value = null
  ctx.openThread.value = []
  ctx.openLoading.value = false
  ctx.openError.value = null
}

export function select(ctx: MailContext, view: View): Promise<void> {
  const same = viewKey(view) === viewKey(ctx.selection.value)
  if (same && ctx.loaded.value && ctx.items.value.length > 0 && ctx.rows.key === currentCacheKey(ctx)) return Promise.resolve()
  ctx.selection.value = view
  closeReader(ctx)
  // The previous view's rows never stand under the new view's title: its cached rows show at once.
  if (!same) {
    ctx.items.value = []
    markRows(ctx, null, false)
  }
  return reload(ctx)
}

export function setUnreadOnly(ctx: MailContext, on: boolean): Promise<void> {
  ctx.unreadOnly.value = on
  return reload(ctx)
}

export function setSearch(ctx: MailContext, text: string): void {
  ctx.search.value = text
  clearTimer(ctx, 'search')
  ctx.timers.search = storeTimers.set(() => {
    ctx.timers.search = null
    void reload(ctx)
  }, SEARCH_DEBOUNCE_MS)
}

export function scheduleReload(ctx: MailContext): void {
  clearTimer(ctx, 'reload')
  ctx.timers.reload = storeTimers.set(() => {
    ctx.timers.reload = null
    void reload(ctx)
  }, DELAYED_RELOAD_MS)
}

export async function loadFull(ctx: MailContext, id: string): Promise<Message> {
  const session = ctx.generation.session
  const snapshot = ctx.ledger.snapshot()
  const remembered = ctx.memory.get(id)
  if (remembered) return remembered
  let message: Message
  try {
    message = await mailApi.message(id)
  } catch (error) {
    if (session !== ctx.generation.session) throw error
    // Only a service out of reach falls back to the copy kept for offline reading.
    if (!isUnreachable(error)) throw error
    const cached = await ctx.cache().getBody(id)
    if (session !== ctx.generation.session || !cached) throw error
    ctx.offline.value = true
    return ctx.ledger.reconcile([cached], snapshot, ctx.items.value)[0]!
  }
  if (session !== ctx.generation.session) throw new Error('Session changed')
  const reconciled = ctx.ledger.reconcile([message], snapshot, ctx.items.value)[0]!
  ctx.memory.set(id, reconciled)
  void ctx.cache().putBody(id, reconciled)
  return reconciled
}

function readRequest(ctx: MailContext, ids: string[]): void {
  markSeen(ctx, ids, true).catch((error: unknown) => ctx.toastError(errorMessage(error)))
}

function unreadIds(message: { id: string; seen: boolean; thread?: Row['thread'] }): string[] | null {
  if (message.thread) return message.thread.unread > 0 || !message.seen ? message.thread.ids : null
  return message.seen ? null : [message.id]
}

export async function open(ctx: MailContext, id: string | null): Promise<void> {
  const generation = ++ctx.generation.open
  ctx.selectedId.value = id
  ctx.openError.value = null
  ctx.openThread.value = []
  if (id === null) {
    ctx.openMessage.value = null
    ctx.openLoading.value = false
    return
  }
  const known = findKnown(ctx, id)
  if (known) {
    const ids = unreadIds(known)
    if (ids) readRequest(ctx, ids)
  }
  const remembered = ctx.memory.get(id)
  if (remembered) {
    ctx.openMessage.value = remembered
    ctx.openLoading.value = false
  } else {
    ctx.openMessage.value = null
    ctx.openLoading.value = true
  }
  try {
    const full = await loadFull(ctx, id)
    if (generation !== ctx.generation.open) return
    ctx.openMessage.value = full
    if (!known) {
      const now = findKnown(ctx, id) ?? full
      if (!now.seen) readRequest(ctx, [id])
    }
    if (ctx.threadsOn.value && full.threadId) {
      const snapshot = ctx.ledger.snapshot()
      const role = folderRoleOf(ctx, full.folderId)
      let thread: ThreadMessage[] = []
      try {
        const reply = await mailApi.thread(full.threadId, role === 'trash' || role === 'junk')
        thread = ctx.ledger.reconcile(reply.items ?? [], snapshot, ctx.items.value)
      } catch {
        thread = []
      }
      if (generation !== ctx.generation.open) return
      ctx.openThread.value = thread.length >= 2 ? thread : []
    }
  } catch (error) {
    if (generation === ctx.generation.open) ctx.openError.value = errorMessage(error)
  } finally {
    if (generation === ctx.generation.open) ctx.openLoading.value = false
  }
}

/** Closes the reader so that a late reply cannot fill it again. */
export { closeReader }
