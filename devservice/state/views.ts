// Message views and actions: pages of a folder or a unified view, conversations, and the list actions.
import type { MessageQuery, MessageAction } from '../../contract/records.ts'
import { ApiError, badRequest, notFound } from '../../contract/errors.ts'
import { compareKeys, decodeCursor, encodeCursor, type OrderKey } from '../../contract/ordering.ts'
import { mergeNewestFirst } from '../ordering.ts'
import type { Account, Folder, StoredMessage, User } from '../records.ts'
import { TARGET_ROLE } from './types.ts'
import { threadRecord, matchesText } from './text.ts'
import { MessageStore } from './messages.ts'

export abstract class MessageViews extends MessageStore {
  // ---- messages: lists ----------------------------------------------------------------------------

  listMessages(user: User, query: MessageQuery): Record<string, unknown> {
    const accounts = this.userAccounts(user)
    if (query.account !== undefined) this.ownedAccount(user, query.account)
    const inAccount = (a: Account) => query.account === undefined || a.id === query.account
    let folders: Folder[]
    let flaggedView = false
    if (query.folder !== undefined) {
      folders = [this.ownedFolder(user, query.folder)]
    } else if (query.role !== undefined && query.role !== '') {
      folders = accounts.filter(inAccount).flatMap((a) => this.accountFolders(a.id).filter((f) => f.role === query.role))
    } else if (query.flagged) {
      flaggedView = true
      folders = accounts.filter(inAccount).flatMap((a) => this.accountFolders(a.id).filter((f) => f.role !== 'trash' && f.role !== 'junk'))
    } else {
      folders = accounts.filter(inAccount).flatMap((a) => this.accountFolders(a.id).filter((f) => f.role === 'inbox'))
    }
    let after: OrderKey | null = null
    if (query.cursor) {
      after = decodeCursor(query.cursor)
      if (!after) throw new ApiError(400, 'invalid_cursor', 'The cursor is not valid')
    }
    const needle = query.q.trim().toLowerCase()
    const single = folders.length === 1 && !flaggedView ? folders[0]! : undefined

    if (needle && query.deep) {
      // The second search pass also looks at the mail server, and keeps what it finds.
      for (const folder of folders) {
        for (const message of [...folder.serverOnly]) if (matchesText(message, needle)) this.admit(folder, message)
      }
    }
    // Paging a folder that continues on the mail server walks the service's copy down to the newest message
    // still only there (the frontier), then asks for `older`. Messages a deep search fetched from beyond the
    // frontier wait their turn, so that every message is listed once and in order whatever searches came first.
    const continues = single !== undefined && single.serverOnly.length > 0 && !needle && !query.unread
    if (continues && query.older && after) {
      // Continue beyond the service's copy: fetch the next older messages from the mail server.
      for (const message of single!.serverOnly.slice(0, query.limit)) this.admit(single!, message)
    }
    const frontier = continues ? single!.serverOnly[0] : undefined

    const scope = new Set(folders)
    const inScope = (m: StoredMessage) => scope.has(this.folders.get(m.folderId)!) && (!flaggedView || m.flagged)
    const matches = (m: StoredMessage) =>
      (!query.unread || !m.seen) && (!query.flagged || m.flagged) && (!needle || matchesText(m, needle))
    const filtered = query.unread || query.flagged || needle !== ''
    const rows: Record<string, unknown>[] = []
    let last: StoredMessage | undefined
    let hasMore = false
    for (const message of mergeNewestFirst(folders.map((f) => f.messages), after)) {
      if (frontier && compareKeys(message, frontier) > 0) {
        break
      }
      if (flaggedView && !message.flagged) continue
      let row: Record<string, unknown> | null = null
      if (query.threads) {
        // Cheap test first: most conversations of a long mailbox have no member that passes a filter.
        if (filtered && !this.someInThread(message, (m) => inScope(m) && matches(m))) continue
        const group = this.threadIn(message, inScope)
        if (group[0] !== message || (filtered && !group.some(matches))) continue
        row = { ...this.summary(message), thread: threadRecord(group) }
      } else if (matches(message)) {
        row = this.summary(message)
      }
      if (!row) continue
      if (rows.length === query.limit) {
        hasMore = true
        break
      }
      rows.push(row)
      last = message
    }
    const reply: Record<string, unknown> = { items: rows }
    if (hasMore && last) {
      reply.nextCursor = encodeCursor(last)
    } else if (frontier) {
      reply.nextCursor = encodeCursor(last ?? after ?? { date: 8.64e15, id: '' })
      reply.more = 'server'
    } else {
      reply.nextCursor = ''
    }
    return reply
  }

  protected someInThread(message: StoredMessage, test: (m: StoredMessage) => boolean): boolean {
    for (const member of this.threads.get(message.threadId) ?? [message]) if (test(member)) return true
    return false
  }

  /** The messages of a message's conversation that satisfy `keep`, newest first. */
  protected threadIn(message: StoredMessage, keep: (m: StoredMessage) => boolean): StoredMessage[] {
    const members = [...(this.threads.get(message.threadId) ?? [message])].filter(keep)
    return members.sort(compareKeys)
  }

  thread(user: User, threadId: string, includeTrash: boolean): Record<string, unknown> {
    const mine = new Set(this.userAccounts(user).map((a) => a.id))
    const all = [...(this.threads.get(threadId) ?? [])].filter((m) => mine.has(m.accountId))
    if (!all.length) throw notFound('Conversation')
    const members = all.filter((m) => {
      const role = this.folders.get(m.folderId)?.role
      return includeTrash || (role !== 'trash' && role !== 'junk')
    })
    members.sort((a, b) => compareKeys(b, a))
    return { items: members.map((m) => ({ ...this.summary(m), replyTo: m.replyTo, attachments: this.attachmentRecords(m) })) }
  }

  // ---- messages: actions --------------------------------------------------------------------------

  act(user: User, ids: string[], action: MessageAction, folderId?: string): void {
    if (!ids.length) throw badRequest('ids must not be empty')
    const messages = [...new Set(ids)].map((id) => this.ownedMessage(user, id))
    let target: Folder | undefined
    if (action === 'move') {
      if (folderId === undefined) throw badRequest('folderId is required for "move"')
      target = this.ownedFolder(user, folderId)
      if (!target.selectable) throw badRequest('This folder cannot hold messages')
      if (messages.some((m) => m.accountId !== target!.accountId)) throw badRequest('Messages can only be moved within their own mailbox')
    }
    const role = TARGET_ROLE[action]
    const targets = new Map<string, Folder>()
    if (role) {
      for (const accountId of new Set(messages.map((m) => m.accountId))) {
        const folder = this.roleFolder(accountId, role) ?? (role === 'archive' ? this.roleFolder(accountId, 'all') : undefined)
        if (!folder) throw new ApiError(409, 'no_folder', `This mailbox has no ${role} folder`)
        targets.set(accountId, folder)
      }
    }
    // Every check is done: from here on the action cannot fail halfway.
    const touched = new Set<Folder>()
    const note = (m: StoredMessage) => touched.add(this.folders.get(m.folderId)!)
    switch (action) {
      case 'read':
      case 'unread':
        for (const m of messages) {
          if (this.setSeen(m, action === 'read')) {
            note(m)
            this.emit(user.id, 'message.flags', { id: m.id, seen: m.seen, folderId: m.folderId })
          }
        }
        break
      case 'flag':
      case 'unflag':
        for (const m of messages) {
          if (m.flagged === (action === 'flag')) continue
          m.flagged = action === 'flag'
          this.emit(user.id, 'message.flags', { id: m.id, flagged: m.flagged, folderId: m.folderId })
        }
        break
      case 'delete': {
        for (const m of messages) {
          note(m)
          this.forget(m)
        }
        this.emit(user.id, 'messages.deleted', { ids: messages.map((m) => m.id) })
        break
      }
      default: {
        // "trash" on what is already in Trash deletes it for good, as a mail client's Delete does there.
        const purged = action === 'trash' ? messages.filter((m) => m.folderId === targets.get(m.accountId)!.id) : []
        for (const m of purged) {
          note(m)
          this.forget(m)
        }
        if (purged.length) this.emit(user.id, 'messages.deleted', { ids: purged.map((m) => m.id) })
        const moved = messages.filter((m) => {
          const destination = target ?? targets.get(m.accountId)!
          return m.folderId !== destination.id && !purged.includes(m)
        })
        for (const m of moved) {
          const destination = target ?? targets.get(m.accountId)!
          note(m)
          this.moveTo(m, destination)
          touched.add(destination)
        }
        if (moved.length) {
          this.emit(user.id, 'messages.deleted', { ids: moved.map((m) => m.id) })
          for (const m of moved) this.emit(user.id, 'message.new', { message: this.summary(m), notify: false })
        }
      }
    }
    for (const folder of touched) if (this.folders.has(folder.id)) this.publishFolder(folder)
  }

  readAll(user: User, scope: { folderId?: string; role?: string }): number {
    let folders: Folder[]
    if (scope.folderId !== undefined) folders = [this.ownedFolder(user, scope.folderId)]
    else if (scope.role === 'inbox') folders = this.userAccounts(user).flatMap((a) => this.accountFolders(a.id).filter((f) => f.role === 'inbox'))
    else throw badRequest('Give folderId, or role "inbox"')
    let updated = 0
    for (const folder of folders) {
      const ids: string[] = []
      for (const m of folder.messages) if (this.setSeen(m, true)) ids.push(m.id)
      // Messages only on the mail server are marked there as well.
      for (const m of folder.serverOnly) {
        if (!m.seen) {
          m.seen = true
          folder.unreadCount--
          updated++
        }
      }
      updated += ids.length
      if (ids.length) this.emit(user.id, 'folder.read', { ids, folderId: folder.id })
      this.publishFolder(folder)
    }
    return updated
  }

  // ---- delivery -----------------------------------------------------------------------------------

  /** New mail arrives in a folder: it is stored, announced, and pushed to the user's devices. */
  deliver(folder: Folder, message: StoredMessage, notifyWanted: boolean): void {
    // Mail filed as junk arrives quietly.
    const notify = notifyWanted && folder.role !== 'junk' && folder.role !== 'trash'
    this.placeMessage(folder, message)
    const account = this.accounts.get(folder.accountId)!
    const user = this.users.get(account.userId)
    this.emit(account.userId, 'message.new', { message: this.summary(message), notify })
    this.publishFolder(folder)
    if (!notify || !user || user.settings.notifications === false || this.isMuted(user, message.from.email)) return
    for (const subscription of this.pushSubscriptions.filter((s) => s.userId === user.id)) {
      this.pushDeliveries.push({
        userId: user.id,
        kind: subscription.kind,
        key: subscription.key,
        payload: {
          title: message.from.name || message.from.email,
          body: message.subject || message.snippet,
          id: message.id,
          folderId: folder.id,
          userId: user.id,
        },
        createdAt: new Date(this.now()).toISOString(),
      })
    }
  }

}
