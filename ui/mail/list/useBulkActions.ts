// What the bulk bar's buttons do to the selected rows.
import { inject } from 'vue'
import { t } from '@/foundation/i18n'
import type { MessageAction } from '@/foundation/platform/records'
import { useUiStore } from '@/foundation/ui'
import { confirmPermanentDelete } from '@/mail/shared/confirmDelete'
import { errorMessage } from '@/mail/shared/useSenderMute'
import { pageCommandsKey } from '@/mail/page/commandsKey'
import { useMailStore } from '@/mail/store/mail'
import type { BulkAction } from './BulkBar.vue'
import { actionTargets } from './selection'

const SUCCESS_TEXT: Partial<Record<MessageAction, string>> = {
  archive: 'message.archived',
  trash: 'message.trashed',
  delete: 'message.trashed',
  read: 'list.markedRead',
}

export function useBulkActions(selected: () => ReadonlySet<string>, clear: () => void) {
  const mail = useMailStore()
  const ui = useUiStore()
  // Moving follows the page's one rule for every way in (keys, reader, bar): the dialog opens only
  // when every target belongs to the same mailbox, since the service refuses a mixed move.
  const commands = inject(pageCommandsKey, null)

  async function run(action: BulkAction): Promise<void> {
    const ids = selected()
    const targets = actionTargets(ids, mail.items)
    if (targets.length === 0) return
    if (action === 'move') {
      commands?.openMove(targets)
      return
    }
    let sent: MessageAction = action
    // Inside Trash the service deletes for good: ask first, as the swipe does.
    if (action === 'trash' && mail.currentFolder?.role === 'trash') {
      if (!confirmPermanentDelete()) return
      sent = 'delete'
    }
    clear()
    try {
      await mail.act(targets, sent)
      const key = SUCCESS_TEXT[sent]
      if (key) ui.toast(t(key, { n: targets.length }), 'success')
    } catch (error) {
      ui.toast(errorMessage(error), 'error')
    }
  }

  return { run }
}
