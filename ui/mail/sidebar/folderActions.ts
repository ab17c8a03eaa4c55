// Creating, renaming and deleting folders from the sidebar: ask, call the service, then reload the
// folders so that the change shows with the service's own fields. Nothing changes locally first.
import { t } from '@/foundation/i18n'
import type { Folder } from '@/foundation/platform/records'
import { mailApi } from '@/foundation/platform/mailApi'
import { useUiStore } from '@/foundation/ui'
import { useMailStore } from '@/mail/store/mail'
import { viewKey, type View } from '@/mail/store/mail'
import { errorMessage } from '@/mail/shared/useSenderMute'

export const UNIFIED_INBOX_VIEW: View = { kind: 'unified', role: 'inbox' }

export function useFolderActions(select: (view: View) => void) {
  const ui = useUiStore()
  const mail = useMailStore()

  async function run(work: () => Promise<unknown>): Promise<void> {
    try {
      await work()
      await mail.loadAccounts()
    } catch (error) {
      ui.toast(errorMessage(error), 'error')
    }
  }

  async function create(accountId: string, parent: Folder | null): Promise<void> {
    const answer = await ui.ask({
      title: t(parent ? 'sidebar.newSubfolder' : 'sidebar.newFolder'),
      label: t('sidebar.folderName'),
      confirm: t('app.save'),
    })
    const name = answer?.trim() ?? ''
    if (name === '') return
    await run(() => mailApi.createFolder(accountId, name, parent?.id ?? null))
  }

  async function rename(folder: Folder): Promise<void> {
    const answer = await ui.ask({
      title: t('sidebar.renameFolder'),
      label: t('sidebar.folderName'),
      value: folder.displayName,
      confirm: t('app.save'),
    })
    const name = answer?.trim() ?? ''
    if (name === '' || name === folder.displayName) return
    await run(() => mailApi.renameFolder(folder.id, name))
  }

  async function remove(folder: Folder): Promise<void> {
    const answer = await ui.ask({
      title: t('sidebar.deleteFolderConfirm', { name: folder.displayName }),
      confirm: t('app.delete'),
      danger: true,
    })
    if (answer === null) return
    await run(async () => {
      await mailApi.deleteFolder(folder.id)
      if (viewKey(mail.selection) === viewKey({ kind: 'folder', folderId: folder.id })) select(UNIFIED_INBOX_VIEW)
    })
  }

  return { create, rename, remove }
}
