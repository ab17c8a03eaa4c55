// Folders: the user's folder list, and creating, renaming and deleting folders.
import { ApiError, badRequest, notFound } from '../../contract/errors.ts'
import { EMPTY_BATCH, EMPTYABLE_ROLES } from '../../contract/records.ts'
import type { Folder, User } from '../records.ts'
import { MailboxesState } from './mailboxes.ts'

export abstract class FoldersState extends MailboxesState {
  // ---- folders ------------------------------------------------------------------------------------

  userFolders(user: User): Record<string, unknown>[] {
    const mine = new Set(this.userAccounts(user).map((a) => a.id))
    return [...this.folders.values()].filter((f) => mine.has(f.accountId)).map((f) => this.folderRecord(f))
  }

  ownedFolder(user: User, id: string): Folder {
    const folder = this.folders.get(id)
    const account = folder && this.accounts.get(folder.accountId)
    if (!folder || !account || account.userId !== user.id) throw notFound('Folder')
    return folder
  }

  protected checkFolderName(name: string, delimiter: string): string {
    const trimmed = name.trim()
    if (!trimmed) throw badRequest('name must not be empty')
    if (trimmed.length > 200) throw badRequest('name is too long')
    if (trimmed.includes(delimiter || '/')) throw badRequest(`name must not contain "${delimiter || '/'}"`)
    return trimmed
  }

  createFolder(user: User, accountId: string, name: string, parentId?: string): Record<string, unknown> {
    const account = this.ownedAccount(user, accountId)
    const parent = parentId === undefined ? undefined : this.ownedFolder(user, parentId)
    if (parent && parent.accountId !== account.id) throw badRequest('The parent folder belongs to another mailbox')
    const delimiter = parent?.delimiter ?? this.accountFolders(account.id)[0]?.delimiter ?? '/'
    const leaf = this.checkFolderName(name, delimiter)
    const fullName = parent ? `${parent.name}${delimiter || '/'}${leaf}` : leaf
    if (this.accountFolders(account.id).some((f) => f.name.toLowerCase() === fullName.toLowerCase())) {
      throw new ApiError(409, 'folder_exists', 'A folder with this name already exists')
    }
    const folder = this.addFolder({ accountId: account.id, name: fullName, delimiter, displayName: leaf, sortOrder: 100, lastSyncedAt: this.now() })
    this.publishFolders(account)
    return this.folderRecord(folder)
  }

  renameFolder(user: User, id: string, name: string): void {
    const folder = this.ownedFolder(user, id)
    if (folder.role) throw badRequest('Folders with a special role cannot be renamed')
    const delimiter = folder.delimiter || '/'
    const leaf = this.checkFolderName(name, folder.delimiter)
    const cut = folder.name.lastIndexOf(delimiter)
    const fullName = (cut >= 0 ? folder.name.slice(0, cut + delimiter.length) : '') + leaf
    const siblings = this.accountFolders(folder.accountId).filter((f) => f !== folder)
    if (siblings.some((f) => f.name.toLowerCase() === fullName.toLowerCase())) {
      throw new ApiError(409, 'folder_exists', 'A folder with this name already exists')
    }
    const oldPrefix = folder.name + delimiter
    for (const child of siblings) {
      if (child.name.startsWith(oldPrefix)) child.name = fullName + delimiter + child.name.slice(oldPrefix.length)
    }
    folder.name = fullName
    folder.displayName = leaf
    this.publishFolders(this.accounts.get(folder.accountId)!)
  }

  deleteFolder(user: User, id: string): void {
    const folder = this.ownedFolder(user, id)
    if (folder.role) throw badRequest('Folders with a special role cannot be deleted')
    const prefix = folder.name + (folder.delimiter || '/')
    const doomed = this.accountFolders(folder.accountId).filter((f) => f === folder || f.name.startsWith(prefix))
    const ids: string[] = []
    for (const f of doomed) {
      for (const message of [...f.messages]) {
        ids.push(message.id)
        this.forget(message)
      }
      this.folders.delete(f.id)
    }
    if (ids.length) this.emit(user.id, 'messages.deleted', { ids })
    this.publishFolders(this.accounts.get(folder.accountId)!)
  }

  private emptyable(user: User, id: string): Folder {
    const folder = this.ownedFolder(user, id)
    if (!EMPTYABLE_ROLES.includes(folder.role)) throw badRequest('Only the Trash and the Junk folder can be emptied')
    return folder
  }

  emptyCount(user: User, id: string): number {
    const folder = this.emptyable(user, id)
    return folder.messages.length + folder.serverOnly.length
  }

  emptyFolder(user: User, id: string): number {
    const folder = this.emptyable(user, id)
    // Older mail that only the mail server holds goes too: the folder is empty there as well.
    const doomed = [...folder.messages, ...folder.serverOnly]
    // In the same steps as a mail server's, so that a client meets the same frames from both services.
    for (let start = 0; start < doomed.length; start += EMPTY_BATCH) {
      const batch = doomed.slice(start, start + EMPTY_BATCH)
      for (const message of batch) if (this.messages.has(message.id)) this.forget(message)
      folder.serverOnly = folder.serverOnly.filter((message) => !batch.includes(message))
      this.emit(user.id, 'messages.deleted', { ids: batch.map((m) => m.id) })
      if (doomed.length > EMPTY_BATCH) this.emit(user.id, 'folder.emptying', { folderId: folder.id, deleted: start + batch.length, total: doomed.length })
    }
    this.publishFolder(folder)
    return doomed.length
  }
}
