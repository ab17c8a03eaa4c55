// The mail store (`mail`): the one place that holds the mail workspace's state. Views read it and call
// its operations; the realtime channel feeds it events.
//
// Public surface
//   state:    accounts, folders, loaded, offline, selection, unreadOnly, search, items, cursor, loading,
//             exhausted, serverMore, loadingOlder, deepSearching, listError, selectedId, openMessage,
//             openThread, openLoading, openError
//   derived:  threadsOn, folderById, accountById, foldersByAccount, inboxUnread, currentFolder,
//             currentUnread, selectedIndex, anySyncing
//   actions:  loadAccounts(), reload(), loadMore(), readAll(), select(view), setUnreadOnly(on),
//             setSearch(text), open(id), loadFull(id), act(ids, action, folderId?), applyEvent(event),
//             applySeen(ids, seen, folderHint?), reset(), folderRole(folderId), releaseMemory(),
//             showCached(view)
//   exported: viewKey(view), type View, type MailEvent
//
// Rows (`items`), the conversation (`openThread`) and the open message are immutable values replaced
// as a whole; an unchanged row stays the same object across reloads and events.
import { defineStore } from 'pinia'
import { computed, onScopeDispose } from 'vue'
import { useAuthStore } from '../../foundation/auth'
import type { Folder, FolderRole, MailAccount, MessageAction } from '../../foundation/platform/records'
import { dropSnapshot } from '../../foundation/snapshot'
import { useUiStore } from '../../foundation/ui'
import { act, readAll } from './actions'
import { clearTimer, createContext, followBrowserNetwork, type MailContext } from './context'
import { applyEvent, type MailEvent } from './events'
import { showCached } from './cachedStart'
import { loadAccounts, loadFull, loadMore, open, reload, select, setSearch, setUnreadOnly } from './loading'
import { applySeen } from './seenActions'
import type { View } from './views'

export { viewKey, type View } from './views'
export type { MailEvent } from './events'

export const useMailStore = defineStore('mail', () => {
  const auth = useAuthStore()
  const ctx: MailContext = createContext({
    threads: () => auth.settings.threads !== false,
    userId: () => auth.user?.id ?? null,
    toastError: (message) => useUiStore().toast(message, 'error'),
  })

  onScopeDispose(followBrowserNetwork(ctx.offline))

  const accountById = computed(() => new Map(ctx.accounts.value.map((account) => [account.id, account])))
  const foldersByAccount = computed(() => {
    const map = new Map<string, Folder[]>()
    for (const folder of ctx.folders.value) {
      const list = map.get(folder.accountId)
      if (list) list.push(folder)
      else map.set(folder.accountId, [folder])
    }
    return map
  })
  const inboxUnread = computed(() =>
    ctx.folders.value.reduce((sum, folder) => (folder.role === 'inbox' ? sum + folder.unreadCount : sum), 0),
  )
  const currentFolder = computed<Folder | null>(() => {
    const view = ctx.selection.value
    return view.kind === 'folder' ? (ctx.folderById.value.get(view.folderId) ?? null) : null
  })
  const currentUnread = computed(() => {
    const view = ctx.selection.value
    if (view.kind === 'folder') return currentFolder.value?.unreadCount ?? 0
    return view.role === 'inbox' ? inboxUnread.value : 0
  })
  // A conversation's row keeps the selection while its newest message changes underneath.
  const selectedIndex = computed(() => {
    const id = ctx.selectedId.value
    if (id === null) return -1
    const rows = ctx.items.value
    const direct = rows.findIndex((row) => row.id === id)
    return direct !== -1 ? direct : rows.findIndex((row) => row.thread?.ids.includes(id) === true)
  })
  const anySyncing = computed(() => ctx.accounts.value.some((a: MailAccount) => a.syncStatus === 'syncing' || a.syncStatus === 'pending'))

  function folderRole(folderId: string): FolderRole | '' {
    return ctx.folderById.value.get(folderId)?.role ?? ''
  }

  /**
   * Forgets everything of the signed-in user. The state empties at once; the returned promise resolves
   * when the offline cache is empty too (work that reads the cache afterwards waits for it anyway).
   */
  function reset(): Promise<void> {
    ctx.generation.session += 1
    ctx.generation.list += 1
    ctx.generation.open += 1
    clearTimer(ctx, 'search')
    clearTimer(ctx, 'reload')
    ctx.ledger.clear()
    const cleared = ctx.cache().clear()
    dropSnapshot()
    ctx.accounts.value = []
    ctx.folders.value = []
    ctx.items.value = []
    ctx.rows.key = null
    ctx.rows.filtered = false
    ctx.selectedId.value = null
    ctx.openMessage.value = null
    ctx.openThread.value = []
    ctx.openLoading.value = false
    ctx.openError.value = null
    ctx.loaded.value = false
    ctx.loading.value = false
    ctx.loadingOlder.value = false
    ctx.deepSearching.value = false
    ctx.listError.value = null
    ctx.cursor.value = ''
    ctx.exhausted.value = false
    ctx.serverMore.value = false
    ctx.memory.clear()
    return cleared
  }

  return {
    accounts: ctx.accounts,
    folders: ctx.folders,
    loaded: ctx.loaded,
    offline: ctx.offline,
    selection: ctx.selection,
    unreadOnly: ctx.unreadOnly,
    search: ctx.search,
    items: ctx.items,
    cursor: ctx.cursor,
    loading: ctx.loading,
    exhausted: ctx.exhausted,
    serverMore: ctx.serverMore,
    loadingOlder: ctx.loadingOlder,
    deepSearching: ctx.deepSearching,
    listError: ctx.listError,
    selectedId: ctx.selectedId,
    openMessage: ctx.openMessage,
    openThread: ctx.openThread,
    openLoading: ctx.openLoading,
    openError: ctx.openError,

    threadsOn: ctx.threadsOn,
    folderById: ctx.folderById,
    accountById,
    foldersByAccount,
    inboxUnread,
    currentFolder,
    currentUnread,
    selectedIndex,
    anySyncing,

    loadAccounts: () => loadAccounts(ctx),
    reload: () => reload(ctx),
    loadMore: () => loadMore(ctx),
    readAll: () => readAll(ctx),
    select: (view: View) => select(ctx, view),
    setUnreadOnly: (on: boolean) => setUnreadOnly(ctx, on),
    setSearch: (text: string) => setSearch(ctx, text),
    open: (id: string | null) => open(ctx, id),
    loadFull: (id: string) => loadFull(ctx, id),
    act: (ids: readonly string[], action: MessageAction, folderId?: string) => act(ctx, ids, action, folderId),
    applySeen: (ids: readonly string[], seen: boolean, folderHint?: string) => applySeen(ctx, ids, seen, folderHint),
    applyEvent: (event: MailEvent) => applyEvent(ctx, event),
    reset,
    folderRole,
    /** Drops the full messages kept for quick re-opening (the window went to the tray); an open
     *  fetches them again from the offline cache or the service. */
    releaseMemory: () => ctx.memory.clear(),
    /** Shows the offline cache's accounts, folders and first rows of `view` while the page itself is
     *  still loading; the page's own reads share these reads. */
    showCached: (view: View) => showCached(ctx, view),
  }
})

export type MailStore = ReturnType<typeof useMailStore>
