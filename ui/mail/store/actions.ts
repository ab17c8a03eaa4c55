// The user's actions on messages: applied to the store at once, sent to the service, and undone when
// the service refuses them. Each action remembers exactly what it changed and undoes only that, so
// overlapping actions never undo each other.
import { mailApi } from '../../foundation/platform/mailApi'
import type { MessageAction } from '../../foundation/platform/records'
import { findKnown, writeListCache, type MailContext } from './context'
import { open, scheduleReload } from './loading'
import { mergeBack, nextSelection, removeMessages, type Row } from './rows'
import { mapKeepingIdentity } from './seen'
import { applySeen, markSeen, residualsApply } from './seenActions'

export const REMOVING_ACTIONS: ReadonlySet<MessageAction> = new Set(['archive', 'trash', 'junk', 'notjunk', 'inbox', 'move', 'delete'])

function setFlagged<T extends { id: string; flagged: boolean }>(records: readonly T[], ids: ReadonlySet<string>, flagged: (record: T) => boolean): readonly T[] {
  return records.map((record) => (ids.has(record.id) && record.flagged !== flagged(record) ? { ...record, flagged: flagged(record) } : record))
}

async function otherAction(ctx: MailContext, ids: readonly string[], action: MessageAction, folderId?: string): Promise<void> {
  const session = ctx.generation.session
  const list = ctx.generation.list
  const wanted = new Set(ids)
  const selected = ctx.selectedId.value
  const rowsBefore = ctx.items.value
  const affected = rowsBefore.filter((row) => wanted.has(row.id) || row.thread?.ids.some((id) => wanted.has(id)))
  const removing = REMOVING_ACTIONS.has(action)
  let next: string | null = selected
  const decrements: Array<{ folder: NonNullable<ReturnType<MailContext['folderById']['value']['get']>>; amount: number }> = []
  const flaggedBefore = new Map<string, boolean>()

  if (removing) {
    next = nextSelection(rowsBefore, selected, wanted)
    const perFolder = new Map<string, number>()
    const counted = new Set<string>()
    if (residualsApply(ctx)) {
      for (const row of affected) {
        const thread = row.thread
        if (!thread || !thread.ids.every((id) => wanted.has(id))) continue
        perFolder.set(row.folderId, (perFolder.get(row.folderId) ?? 0) + thread.unread)
        for (const id of thread.ids) counted.add(id)
      }
    }
    for (const id of wanted) {
      if (counted.has(id)) continue
      const known = findKnown(ctx, id)
      if (known && !known.seen) perFolder.set(known.folderId, (perFolder.get(known.folderId) ?? 0) + 1)
    }
    for (const [id, count] of perFolder) {
      const folder = ctx.folderById.value.get(id)
      if (!folder) continue
      const amount = Math.min(count, folder.unreadCount)
      folder.unreadCount -= amount
      decrements.push({ folder, amount })
    }
    const removal = removeMessages(rowsBefore, wanted)
    ctx.items.value = removal.items
    if (removal.partial) scheduleReload(ctx)
  } else if (action === 'flag' || action === 'unflag') {
    const flagged = action === 'flag'
    for (const record of [...rowsBefore, ...ctx.openThread.value, ...(ctx.openMessage.value ? [ctx.openMessage.value] : [])]) {
      if (wanted.has(record.id) && !flaggedBefore.has(record.id)) flaggedBefore.set(record.id, record.flagged)
    }
    applyFlags(ctx, wanted, () => flagged)
  }
  writeListCache(ctx)

  if (removing) for (const id of wanted) ctx.removing.set(id, (ctx.removing.get(id) ?? 0) + 1)
  try {
    await mailApi.act([...wanted], action, folderId)
  } catch (error) {
    if (session === ctx.generation.session) {
      for (const { folder, amount } of decrements) {
        if (ctx.folderById.value.get(folder.id) === folder) folder.unreadCount += amount
      }
      if (list === ctx.generation.list) {
        if (removing) ctx.items.value = mergeBack(ctx.items.value, affected)
        else applyFlags(ctx, wanted, (record) => flaggedBefore.get(record.id) ?? record.flagged)
        writeListCache(ctx)
      }
    }
    throw error
  } finally {
    if (removing) {
      for (const id of wanted) {
        const left = (ctx.removing.get(id) ?? 1) - 1
        if (left > 0) ctx.removing.set(id, left)
        else ctx.removing.delete(id)
      }
    }
  }
  if (session !== ctx.generation.session || !removing) return
  for (const id of wanted) ctx.memory.delete(id)
  const thread = ctx.openThread.value.filter((message) => !wanted.has(message.id))
  if (thread.length !== ctx.openThread.value.length) ctx.openThread.value = thread
  if (list === ctx.generation.list && ctx.selectedId.value === selected && next !== selected) void open(ctx, next)
}

/** Sets `flagged` on the rows, the conversation on display, the open message and the memory cache. */
export function applyFlags(ctx: MailContext, ids: ReadonlySet<string>, flagged: (record: { id: string; flagged: boolean }) => boolean): void {
  ctx.items.value = mapKeepingIdentity(ctx.items.value, (row) => (ids.has(row.id) && row.flagged !== flagged(row) ? { ...row, flagged: flagged(row) } : row))
  ctx.openThread.value = setFlagged(ctx.openThread.value, ids, flagged)
  const openMessage = ctx.openMessage.value
  if (openMessage && ids.has(openMessage.id) && openMessage.flagged !== flagged(openMessage)) {
    ctx.openMessage.value = { ...openMessage, flagged: flagged(openMessage) }
  }
  for (const id of ids) {
    const full = ctx.memory.get(id)
    if (full && full.flagged !== flagged(full)) {
      const next = { ...full, flagged: flagged(full) }
      ctx.memory.set(id, next)
      void ctx.cache().putBody(id, next)
    }
  }
}

export function act(ctx: MailContext, ids: readonly string[], action: MessageAction, folderId?: string): Promise<void> {
  if (action === 'read' || action === 'unread') return markSeen(ctx, ids, action === 'read')
  return otherAction(ctx, ids, action, folderId)
}

function listedIds(rows: readonly Row[]): string[] {
  return rows.flatMap((row) => (row.thread ? row.thread.ids : [row.id]))
}

/**
 * Marks the view read. In a folder or the unified inbox the whole scope is marked on the service, also
 * with the unread filter on (it hides the read mail, not the unread mail beyond the loaded page); in
 * the flagged view and during a search only the rows the user sees are, since the scope the service
 * knows (every inbox, the whole folder) is more than what is shown.
 */
export async function readAll(ctx: MailContext): Promise<number> {
  const session = ctx.generation.session
  const view = ctx.selection.value
  const ids = listedIds(ctx.items.value)
  if ((view.kind === 'unified' && view.role === 'flagged') || ctx.search.value.trim() !== '') {
    const unreadRows = ctx.items.value.filter((row) => (row.thread ? row.thread.unread > 0 : !row.seen))
    if (unreadRows.length === 0) return 0
    const count = unreadRows.reduce((sum, row) => sum + (row.thread ? row.thread.unread : 1), 0)
    await act(ctx, listedIds(unreadRows), 'read')
    return count
  }
  const reply = await mailApi.readAll(view.kind === 'folder' ? { folderId: view.folderId } : { role: 'inbox' })
  if (session === ctx.generation.session) applySeen(ctx, ids, true)
  return reply?.updated ?? 0
}
