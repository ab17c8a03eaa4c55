// The mail page's commands: the multi-selection, opening rows, the mark-read command, actions on
// the targets and the move request. Every navigation goes through the router; the route watcher
// brings the store along.
import { computed } from 'vue'
import { useRoute, useRouter } from 'vue-router'
import { t } from '@/foundation/i18n'
import type { MessageAction } from '@/foundation/platform/records'
import { useUiStore } from '@/foundation/ui'
import { useBulkSelection } from '../list/useBulkSelection'
import { confirmPermanentDelete } from '../shared/confirmDelete'
import { useMailStore } from '../store/mail'
import { messageFromRoute, routeFor } from './mailRoute'
import { expandToConversations, rowOf, sharedAccount } from './targets'

const REMOVING: ReadonlySet<MessageAction> = new Set(['archive', 'trash', 'junk', 'notjunk', 'inbox', 'move', 'delete'])

export function errorText(error: unknown): string {
  return error instanceof Error && error.message !== '' ? error.message : String(error)
}

export function usePageCommands() {
  const mail = useMailStore()
  const ui = useUiStore()
  const route = useRoute()
  const router = useRouter()

  // The multi-selection (the list's selection rules); a plain click opens the row through the route.
  const bulk = useBulkSelection((id) => void openRow(id))
  const selection = computed(() => bulk.selection.value.ids)

  function clearSelection(): void {
    bulk.clear()
  }

  /** The multi-selection, or else the open message, widened to conversations. */
  const targets = computed(() => {
    const chosen = selection.value.size > 0 ? [...selection.value] : mail.selectedId ? [mail.selectedId] : []
    return expandToConversations(mail.items, chosen)
  })

  function openRow(id: string): Promise<unknown> {
    return router.push(routeFor(mail.selection, id))
  }

  function back(): Promise<unknown> {
    return router.push(routeFor(mail.selection, null))
  }

  function moveSelection(delta: 1 | -1): void {
    const rows = mail.items
    if (rows.length === 0) return
    const index = mail.selectedIndex === -1 ? 0 : Math.min(rows.length - 1, Math.max(0, mail.selectedIndex + delta))
    const row = rows[index]
    if (row) void openRow(row.id)
  }

  /** After an action moved the reader to another message, the route follows without a new entry. */
  function followStore(): void {
    if (messageFromRoute(route.params) === mail.selectedId) return
    void router.replace(routeFor(mail.selection, mail.selectedId))
  }

  /** Whether `action` on `ids` deletes for good: "delete", or "trash" on mail already in the trash. */
  function deletesForGood(ids: readonly string[], action: MessageAction): boolean {
    if (action === 'delete') return true
    if (action !== 'trash') return false
    return ids.some((id) => {
      const folderId = rowOf(mail.items, id)?.folderId ?? (mail.openMessage?.id === id ? mail.openMessage.folderId : '')
      return mail.folderRole(folderId) === 'trash'
    })
  }

  /** Runs an action; deleting for good asks first. Resolves to whether it was sent and accepted. */
  async function act(ids: readonly string[], action: MessageAction, folderId?: string): Promise<boolean> {
    if (ids.length === 0) return false
    if (deletesForGood(ids, action) && !confirmPermanentDelete()) return false
    try {
      await mail.act(ids, action, folderId)
      if (REMOVING.has(action)) followStore()
      return true
    } catch (error) {
      ui.toast(errorText(error), 'error')
      return false
    }
  }

  /** The keyboard and bulk-bar actions: the selection is cleared first. */
  function actOnTargets(action: MessageAction): void {
    const ids = targets.value
    clearSelection()
    void act(ids, action)
  }

  function firstTargetRow() {
    const first = targets.value[0]
    return first === undefined ? undefined : rowOf(mail.items, first)
  }

  function toggleFlag(): void {
    const row = firstTargetRow()
    const flagged = row ? row.flagged : mail.openMessage?.flagged === true
    actOnTargets(flagged ? 'unflag' : 'flag')
  }

  function toggleRead(): void {
    const row = firstTargetRow()
    const seen = row ? row.seen : mail.openMessage?.seen === true
    actOnTargets(seen ? 'unread' : 'read')
  }

  async function markRead(): Promise<void> {
    try {
      let count: number
      if (selection.value.size > 0) {
        const ids = expandToConversations(mail.items, selection.value)
        clearSelection()
        await mail.act(ids, 'read')
        count = ids.length
      } else {
        // In the flagged view and during a search the store marks the listed unread rows only.
        count = await mail.readAll()
      }
      ui.toast(t('list.markedRead', { n: count }), 'success')
    } catch (error) {
      ui.toast(errorText(error), 'error')
    }
  }

  function selectAll(): void {
    bulk.selectAll()
  }

  /** The move dialog for `ids`, when they all belong to one known account. */
  function openMove(ids: readonly string[]): void {
    if (ids.length === 0) return
    const accountId = sharedAccount(mail.items, ids, mail.openMessage?.accountId ?? null)
    if (accountId === null) return
    ui.moveTarget = { ids: [...ids], accountId }
  }

  /** A successful move takes the moved ids out of the multi-selection. */
  function forgetMoved(ids: readonly string[]): void {
    for (const id of ids) bulk.deselect(id)
  }

  /** Moves `ids` to a folder, from the move dialog or the command palette, with its toast. */
  async function moveTo(ids: readonly string[], folderId: string): Promise<void> {
    if (ids.length === 0) return
    try {
      await mail.act(ids, 'move', folderId)
      ui.toast(t('message.moved', { n: ids.length }), 'success')
      forgetMoved(ids)
      followStore()
    } catch (error) {
      ui.toast(errorText(error), 'error')
    }
  }

  /** The folders the targets may move to: those of their one account, or none. */
  function moveFolders(ids: readonly string[]) {
    if (ids.length === 0) return []
    const accountId = sharedAccount(mail.items, ids, mail.openMessage?.accountId ?? null)
    return accountId === null ? [] : (mail.foldersByAccount.get(accountId) ?? [])
  }

  return {
    bulk,
    selection,
    targets,
    clearSelection,
    openRow,
    back,
    moveSelection,
    act,
    actOnTargets,
    toggleFlag,
    toggleRead,
    markRead,
    selectAll,
    openMove,
    forgetMoved,
    moveTo,
    moveFolders,
    followStore,
  }
}

export type PageCommands = ReturnType<typeof usePageCommands>
