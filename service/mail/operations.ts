// The mail operations of one signed-in user, with the replies the client reads: folders, pages of
// messages (cursors, conversations, filters, older mail and deep search on the server), conversations,
// whole messages and their parts, actions, and contacts. Reads come from the store; every change goes to
// the mail server through the sync engine, which writes its effect.
import { ApiError, badRequest, notFound } from '../../contract/errors.ts'
import { EMPTYABLE_ROLES, type Address, type FolderRole, type MessageAction, type MessagePart, type MessageQuery, type WireRecord } from '../../contract/records.ts'
import { compareKeys, decodeCursor, encodeCursor, type OrderKey } from '../../contract/ordering.ts'
import type { FolderRow, MailStore, MessageRow } from '../storage/mail.ts'
import type { SyncEngine } from '../imap/engine.ts'
import { attachmentRecords, folderRecord, summary, threadRecord } from './records.ts'

export interface MailUser {
  id: string
}

const TARGET_ROLE: Partial<Record<MessageAction, FolderRole>> = { archive: 'archive', trash: 'trash', junk: 'junk', notjunk: 'inbox', inbox: 'inbox' }

/** How many candidates a conversation page reads at a time while it looks for conversation heads. */
const SCAN_BATCH = 200
/** Upper bound of rows a page may read, so that a filter matching nothing ends. */
const SCAN_LIMIT = 20_000
const DEEP_LIMIT = 50

export class MailOperations {
  constructor(
    private readonly mail: MailStore,
    private readonly engine: SyncEngine,
    /** the addresses of the user's own mailboxes, left out of contact suggestions */
    private readonly ownAddresses: (userId: string) => Promise<string[]> = async () => [],
  ) {}

  // ---- folders ------------------------------------------------------------------------------------

  async userFolders(user: MailUser): Promise<WireRecord[]> {
    return (await this.mail.userFolders(user.id)).map(folderRecord)
  }

  async ownedFolder(user: MailUser, id: string): Promise<FolderRow> {
    const folder = await this.mail.folder(id)
    if (!folder || folder.userId !== user.id) throw notFound('Folder')
    return folder
  }

  private async ownedAccountFolders(user: MailUser, accountId: string): Promise<FolderRow[]> {
    const folders = (await this.mail.userFolders(user.id)).filter((f) => f.accountId === accountId)
    if (!folders.length) throw notFound('Mailbox')
    return folders
  }

  private checkFolderName(name: string, delimiter: string): string {
    const trimmed = name.trim()
    if (!trimmed) throw badRequest('name must not be empty')
    if (trimmed.length > 200) throw badRequest('name is too long')
    if (trimmed.includes(delimiter || '/')) throw badRequest(`name must not contain "${delimiter || '/'}"`)
    return trimmed
  }

  async createFolder(user: MailUser, accountId: string, name: string, parentId?: string): Promise<WireRecord> {
    const folders = await this.ownedAccountFolders(user, accountId)
    const parent = parentId === undefined ? undefined : await this.ownedFolder(user, parentId)
    if (parent && parent.accountId !== accountId) throw badRequest('The parent folder belongs to another mailbox')
    const delimiter = parent?.delimiter ?? folders[0]?.delimiter ?? '/'
    const leaf = this.checkFolderName(name, delimiter)
    const fullName = parent ? `${parent.name}${delimiter}${leaf}` : leaf
    if (folders.some((f) => f.name.toLowerCase() === fullName.toLowerCase())) throw new ApiError(409, 'folder_exists', 'A folder with this name already exists')
    await this.engine.mailbox(accountId).createFolder(fullName)
    const made = (await this.mail.accountFolders(accountId)).find((f) => f.name === fullName)
    if (!made) throw new ApiError(502, 'folder_not_created', 'The mail server did not create the folder')
    return folderRecord(made)
  }

  async renameFolder(user: MailUser, id: string, name: string): Promise<void> {
    const folder = await this.ownedFolder(user, id)
    if (folder.role) throw badRequest('Folders with a special role cannot be renamed')
    const leaf = this.checkFolderName(name, folder.delimiter)
    const cut = folder.name.lastIndexOf(folder.delimiter)
    const fullName = (cut >= 0 ? folder.name.slice(0, cut + folder.delimiter.length) : '') + leaf
    const siblings = (await this.mail.accountFolders(folder.accountId)).filter((f) => f.id !== folder.id)
    if (siblings.some((f) => f.name.toLowerCase() === fullName.toLowerCase())) throw new ApiError(409, 'folder_exists', 'A folder with this name already exists')
    const mailbox = this.engine.mailbox(folder.accountId)
    await mailbox.renameFolder(folder.name, fullName)
    // Renamed in place, so the folder keeps its id, its messages and their bodies.
    await this.mail.renameFolder(folder.id, fullName, leaf)
    await mailbox.refreshFolders()
  }

  async deleteFolder(user: MailUser, id: string): Promise<void> {
    const folder = await this.ownedFolder(user, id)
    if (folder.role) throw badRequest('Folders with a special role cannot be deleted')
    const prefix = folder.name + folder.delimiter
    const doomed = (await this.mail.accountFolders(folder.accountId)).filter((f) => f.name.startsWith(prefix)).sort((a, b) => b.name.length - a.name.length)
    const mailbox = this.engine.mailbox(folder.accountId)
    for (const child of doomed) await mailbox.deleteFolder(child.name)
    await mailbox.deleteFolder(folder.name)
  }

  private async emptyable(user: MailUser, id: string): Promise<FolderRow> {
    const folder = await this.ownedFolder(user, id)
    if (!EMPTYABLE_ROLES.includes(folder.role)) throw badRequest('Only the Trash and the Junk folder can be emptied')
    return folder
  }

  async emptyCount(user: MailUser, id: string): Promise<number> {
    const folder = await this.emptyable(user, id)
    return (await this.engine.mailbox(folder.accountId).emptyUids(folder)).length
  }

  async emptyFolder(user: MailUser, id: string): Promise<number> {
    const folder = await this.emptyable(user, id)
    return this.engine.mailbox(folder.accountId).empty(folder)
  }

  // ---- lists --------------------------------------------------------------------------------------

  async listMessages(user: MailUser, query: MessageQuery): Promise<WireRecord> {
    const all = await this.mail.userFolders(user.id)
    if (query.account !== undefined) await this.ownedAccountFolders(user, query.account)
    const inAccount = (f: FolderRow) => query.account === undefined || f.accountId === query.account
    let folders: FolderRow[]
    let flaggedView = false
    if (query.folder !== undefined) folders = [await this.ownedFolder(user, query.folder)]
    else if (query.role !== undefined && query.role !== '') folders = all.filter((f) => inAccount(f) && f.role === query.role)
    else if (query.flagged) {
      flaggedView = true
      folders = all.filter((f) => inAccount(f) && f.role !== 'trash' && f.role !== 'junk')
    } else folders = all.filter((f) => inAccount(f) && f.role === 'inbox')
    let after: OrderKey | null = null
    if (query.cursor) {
      after = decodeCursor(query.cursor)
      if (!after) throw new ApiError(400, 'invalid_cursor', 'The cursor is not valid')
    }
    const needle = query.q.trim()
    const single = folders.length === 1 && !flaggedView ? folders[0]! : undefined

    if (needle && query.deep) {
      // The second search pass also asks the mail server, and keeps what it finds.
      for (const folder of folders.filter((f) => f.selectable)) await this.engine.mailbox(folder.accountId).searchServer(folder, needle, DEEP_LIMIT)
    }
    const continues = single !== undefined && single.selectable && !single.complete && single.firstSyncDone && !needle && !query.unread
    if (continues && query.older && after) await this.engine.mailbox(single!.accountId).fetchOlder(single!, query.limit)
    const stillContinues = continues && !(await this.mail.folder(single!.id))?.complete

    const scope = new Set(folders.map((f) => f.id))
    // In conversations a thread is listed at its newest member in scope when any member matches: the
    // text matches are found first, then whole threads are walked.
    const textIds = query.threads && needle ? new Set((await this.mail.page({ folderIds: [...scope], after: null, limit: SCAN_LIMIT, text: needle })).map((m) => m.id)) : undefined
    const matches = (m: MessageRow) => (!query.unread || !m.seen) && (!query.flagged || m.flagged) && (!textIds || textIds.has(m.id))
    const filtered = query.unread || query.flagged || needle !== ''
    const rows: Record<string, unknown>[] = []
    let last: MessageRow | undefined
    let hasMore = false
    let cursor = after
    let scanned = 0
    const pageQuery = { folderIds: [...scope], unread: query.unread && !query.threads, flagged: query.flagged && !query.threads, text: query.threads ? '' : needle }
    outer: while (scanned < SCAN_LIMIT) {
      const batch = await this.mail.page({ ...pageQuery, after: cursor, limit: query.threads ? SCAN_BATCH : query.limit + 1 })
      if (!batch.length) break
      scanned += batch.length
      for (const message of batch) {
        cursor = message
        let row: Record<string, unknown> | null = null
        if (query.threads) {
          const group = (await this.mail.threadMembers(message.threadId)).filter((m) => scope.has(m.folderId) && (!flaggedView || m.flagged)).sort(compareKeys)
          if (group[0]?.id !== message.id || (filtered && !group.some(matches))) continue
          row = { ...summary(message), thread: threadRecord(group) }
        } else if (matches(message)) row = summary(message)
        if (!row) continue
        if (rows.length === query.limit) {
          hasMore = true
          break outer
        }
        rows.push(row)
        last = message
      }
      if (!query.threads && batch.length <= query.limit) break
      if (query.threads && batch.length < SCAN_BATCH) break
    }
    const reply: Record<string, unknown> = { items: rows }
    if (hasMore && last) reply.nextCursor = encodeCursor(last)
    else if (stillContinues) {
      reply.nextCursor = encodeCursor(last ?? after ?? { date: 8.64e15, id: '' })
      reply.more = 'server'
    } else reply.nextCursor = ''
    return reply
  }

  async thread(user: MailUser, threadId: string, includeTrash: boolean): Promise<WireRecord> {
    const all = (await this.mail.threadMembers(threadId)).filter((m) => m.userId === user.id)
    if (!all.length) throw notFound('Conversation')
    const roles = new Map((await this.mail.userFolders(user.id)).map((f) => [f.id, f.role]))
    const members = all.filter((m) => includeTrash || (roles.get(m.folderId) !== 'trash' && roles.get(m.folderId) !== 'junk'))
    members.sort((a, b) => compareKeys(b, a))
    const items = []
    for (const m of members) items.push({ ...summary(m), replyTo: m.replyTo.map((a) => ({ ...a })), attachments: attachmentRecords(await this.mail.body(m.id)) })
    return { items }
  }

  async ownedMessage(user: MailUser, id: string): Promise<MessageRow> {
    const message = await this.mail.message(id)
    if (!message || message.userId !== user.id) throw notFound('Message')
    return message
  }

  async fullMessage(user: MailUser, id: string): Promise<WireRecord> {
    const message = await this.ownedMessage(user, id)
    let body = await this.mail.body(id)
    if (!body) {
      await this.engine.mailbox(message.accountId).fetchBody(message)
      body = await this.mail.body(id)
    }
    return { ...summary(message), replyTo: message.replyTo.map((a) => ({ ...a })), body: { html: body?.html ?? '', text: body?.text ?? '' }, attachments: attachmentRecords(body) }
  }

  async attachment(user: MailUser, messageId: string, part: string): Promise<MessagePart> {
    const message = await this.ownedMessage(user, messageId)
    if (!(await this.mail.body(messageId))) await this.engine.mailbox(message.accountId).fetchBody(message)
    const found = await this.mail.part(messageId, part)
    if (!found) throw notFound('Part')
    return { filename: found.filename, contentType: found.contentType, inline: found.inline, data: found.data }
  }

  // ---- actions ------------------------------------------------------------------------------------

  async act(user: MailUser, ids: string[], action: MessageAction, folderId?: string): Promise<void> {
    if (!ids.length) throw badRequest('ids must not be empty')
    const messages: MessageRow[] = []
    for (const id of new Set(ids)) messages.push(await this.ownedMessage(user, id))
    const folders = new Map((await this.mail.userFolders(user.id)).map((f) => [f.id, f]))
    let target: FolderRow | undefined
    if (action === 'move') {
      if (folderId === undefined) throw badRequest('folderId is required for "move"')
      target = await this.ownedFolder(user, folderId)
      if (!target.selectable) throw badRequest('This folder cannot hold messages')
      if (messages.some((m) => m.accountId !== target!.accountId)) throw badRequest('Messages can only be moved within their own mailbox')
    }
    const role = TARGET_ROLE[action]
    const targets = new Map<string, FolderRow>()
    if (role) {
      for (const accountId of new Set(messages.map((m) => m.accountId))) {
        const mine = [...folders.values()].filter((f) => f.accountId === accountId)
        const folder = mine.find((f) => f.role === role) ?? (role === 'archive' ? mine.find((f) => f.role === 'all') : undefined)
        if (!folder) throw new ApiError(409, 'no_folder', `This mailbox has no ${role} folder`)
        targets.set(accountId, folder)
      }
    }
    // Grouped by folder: each group is one command on the server.
    const groups = new Map<string, MessageRow[]>()
    for (const m of messages) groups.set(m.folderId, [...(groups.get(m.folderId) ?? []), m])
    for (const [id, group] of groups) {
      const folder = folders.get(id)!
      const mailbox = this.engine.mailbox(folder.accountId)
      switch (action) {
        case 'read':
        case 'unread':
          await mailbox.setFlag(folder, group.filter((m) => m.seen !== (action === 'read')), '\\Seen', action === 'read')
          break
        case 'flag':
        case 'unflag':
          await mailbox.setFlag(folder, group.filter((m) => m.flagged !== (action === 'flag')), '\\Flagged', action === 'flag')
          break
        case 'delete':
          await mailbox.destroy(folder, group)
          break
        default: {
          const destination = target ?? targets.get(folder.accountId)!
          // "trash" on what is already in Trash deletes it for good.
          if (action === 'trash' && destination.id === folder.id) await mailbox.destroy(folder, group)
          else if (destination.id !== folder.id) await mailbox.move(folder, group, destination)
        }
      }
    }
  }

  async readAll(user: MailUser, scope: { folderId?: string; role?: string }): Promise<number> {
    let folders: FolderRow[]
    if (scope.folderId !== undefined) folders = [await this.ownedFolder(user, scope.folderId)]
    else if (scope.role === 'inbox') folders = (await this.mail.userFolders(user.id)).filter((f) => f.role === 'inbox')
    else throw badRequest('Give folderId, or role "inbox"')
    let updated = 0
    for (const folder of folders) updated += await this.engine.mailbox(folder.accountId).markAllRead(folder)
    return updated
  }

  async searchContacts(user: MailUser, q: string, limit: number): Promise<Address[]> {
    return this.mail.searchContacts(user.id, q, limit, await this.ownAddresses(user.id))
  }
}
