// Carrying out the action of one row (swipe or context menu) for the page that hosts the list.
import type { MessageAction } from '@/foundation/platform/records'
import { useUiStore } from '@/foundation/ui'
import { confirmPermanentDelete } from '@/mail/shared/confirmDelete'
import { errorMessage } from '@/mail/shared/useSenderMute'
import { useMailStore } from '@/mail/store/mail'

export interface RowActionHooks {
  /** Drop an id from the multi-selection. */
  deselect: (id: string) => void
  /** The open message was removed: the store opened its neighbour; show that in the route. */
  openMoved: () => void
}

export function useRowActions(hooks: RowActionHooks) {
  const mail = useMailStore()
  const ui = useUiStore()
  const running = new Set<string>()

  async function rowAction(id: string, action: MessageAction): Promise<void> {
    const row = mail.items.find((item) => item.id === id)
    // A second action on a row whose first is still running would act on a stale row.
    if (!row || running.has(id)) return
    const ids = row.thread?.ids.length ? [...row.thread.ids] : [row.id]
    let sent = action
    if (action === 'trash' && mail.folderRole(row.folderId) === 'trash') {
      if (!confirmPermanentDelete()) return
      sent = 'delete'
    }
    const openWasTarget = mail.selectedId !== null && ids.includes(mail.selectedId)
    running.add(id)
    try {
      await mail.act(ids, sent)
      if (sent === 'trash' || sent === 'delete') {
        hooks.deselect(id)
        if (openWasTarget) hooks.openMoved()
      }
    } catch (error) {
      ui.toast(errorMessage(error), 'error')
    } finally {
      running.delete(id)
    }
  }

  return { rowAction }
}
