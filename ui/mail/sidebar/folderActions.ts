// Creating, renaming and deleting folders from the sidebar: ask, call the service, then reload the
// folders so that the change shows with the service's own fields. Nothing changes locally first.
import { t } from '@/foundation/i18n'
import type { Folder } from '@/foundation/platform/records'
import { mailApi } from '@/foundation/platform/mailApi'
import { useUiStore } from '@/foundation/ui'
import { useMailStore } from '@/mail/store/mail'
import { viewKey, type View } from '@/mail/store/mail'
import { errorMessage } from '@/mail/shared/useSenderMute'
import { folderLabel } from '@/mail/shared/folderLabel'

/** Whether a folder offers "Empty Trash" or "Empty Junk", and that command's label key. */
export function emptyLabel(folder: Pick<Folder, 'role'>): string | null {
  return folder.role === 'trash' ? 'sidebar.emptyTrash' : folder.role === 'junk' ? 'sidebar.emptyJunk' : null
}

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

  /** Empties the Trash or the Junk after a question that says how many messages go for good. */
  async function empty(folder: Folder): Promise<void> {
    const name = folderLabel(folder)
    try {
      const { count } = await mailApi.emptyCount(folder.id)
      if (count === 0) {
        ui.toast(t('sidebar.emptyNothing', { name }), 'info')
        return
      }
      const answer = await ui.ask({ title: t('sidebar.emptyConfirm', { name, n: count }), confirm: t(emptyLabel(folder) ?? 'app.delete'), danger: true })
      if (answer === null) return
      // The messages leave the lists through the service's deletion frames, as other deletions do.
      const { deleted } = await mailApi.emptyFolder(folder.id)
      ui.toast(t('sidebar.emptied', { n: deleted }), 'success')
    } catch (error) {
      ui.toast(errorMessage(error), 'error')
    }
  }

  return { create, rename, remove, empty }
}
