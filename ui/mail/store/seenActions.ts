// Read and unread: applied to the store at once, sent to the service, and undone when the service
// refuses them. Opening a message marks it read through here as well, so this module stands below
// both the other actions and loading.
import { mailApi } from '../../foundation/platform/mailApi'
import { adjustUnread, findKnown, writeListCache, type MailContext } from './context'
import type { Row } from './rows'
import { mapKeepingIdentity, transformSeen, type SeenChange } from './seen'

/**
 * A local change of `seen` for `ids`: the rows, the conversation on display, the open message and the
 * memory cache follow, and each message's folder count moves when its state really changed.
 * Returns the changes made (id to the state before and the change's revision).
 */
export function applySeen(
  ctx: MailContext,
  ids: readonly string[],
  seen: boolean,
  folderHint?: string,
  countFolders = true,
): Map<string, SeenChange> {
  const changes = new Map<string, SeenChange>()
  for (const id of new Set(ids)) {
    const known = findKnown(ctx, id)
    const previous = known ? known.seen : (ctx.ledger.overrides.get(id)?.seen ?? !seen)
    const revision = ctx.ledger.record(id, seen)
    const change: SeenChange = { previous, revision }
    changes.set(id, change)
    const folderId = known?.folderId ?? folderHint
    if (countFolders && folderId && previous !== seen) {
      adjustUnread(ctx, folderId, seen ? -1 : 1)
      change.counted = ctx.folderById.value.get(folderId)
    }
  }
  if (changes.size === 0) return changes
  const transform = <T extends Row>(record: T): T => transformSeen(record, changes, seen)
  ctx.items.value = mapKeepingIdentity(ctx.items.value, transform)
  ctx.openThread.value = mapKeepingIdentity(ctx.openThread.value, transform)
  if (ctx.openMessage.value) ctx.openMessage.value = transform(ctx.openMessage.value)
  for (const id of changes.keys()) {
    const full = ctx.memory.get(id)
    if (!full) continue
    const next = transform(full)
    if (next === full) continue
    ctx.memory.set(id, next)
    void ctx.cache().putBody(id, next)
  }
  writeListCache(ctx)
  return changes
}

/** Whether a collapsed conversation's unloaded messages count in the view's folder counts. */
export function residualsApply(ctx: MailContext): boolean {
  const view = ctx.selection.value
  return ctx.search.value === '' && (view.kind === 'folder' || view.role === 'inbox')
}

export async function markSeen(ctx: MailContext, ids: readonly string[], seen: boolean): Promise<void> {
  const session = ctx.generation.session
  const wanted = new Set(ids)
  const before = ctx.items.value.filter((row) => row.thread?.ids.some((id) => wanted.has(id)))

  // A collapsed conversation stands for messages that are not loaded: their part of the folder's
  // count moves as well.
  const residuals: Array<{ folderId: string; amount: number }> = []
  if (residualsApply(ctx)) {
    for (const row of before) {
      const thread = row.thread!
      if (!thread.ids.every((id) => wanted.has(id))) continue
      let known = 0
      for (const id of thread.ids) {
        const message = findKnown(ctx, id)
        if (message) known += (seen ? 0 : 1) - (message.seen ? 0 : 1)
      }
      const residual = (seen ? 0 : thread.count) - thread.unread - known
      if (residual !== 0 && ctx.folderById.value.has(row.folderId)) residuals.push({ folderId: row.folderId, amount: residual })
    }
  }
  const changes = applySeen(ctx, ids, seen)
  const applied = residuals.map((r) => ({ folder: ctx.folderById.value.get(r.folderId)!, amount: adjustUnread(ctx, r.folderId, r.amount) }))
  const baseline = ctx.ledger.revision
  for (const [id, change] of changes) ctx.ledger.pending.set(id, change.revision)

  try {
    await mailApi.act([...wanted], seen ? 'read' : 'unread')
  } catch (error) {
    if (session === ctx.generation.session) {
      const untouched = (id: string): boolean => {
        const change = changes.get(id)
        const revision = ctx.ledger.overrides.get(id)?.revision ?? 0
        return change ? revision === change.revision : revision <= baseline
      }
      const kept = before.filter((row) => row.thread!.ids.every(untouched))
      const allLatest = changes.size > 0 && [...changes].every(([id, change]) => ctx.ledger.isLatest(id, change))
      if (allLatest) {
        for (const { folder, amount } of applied) {
          if (ctx.folderById.value.get(folder.id) === folder) adjustUnread(ctx, folder.id, -amount)
        }
      }
      // A folder record the service replaced meanwhile already holds its own count, which never
      // included this change: putting the message back must not move that count again.
      for (const [id, change] of changes) {
        if (!ctx.ledger.isLatest(id, change)) continue
        const recordKept = change.counted !== undefined && [...ctx.folderById.value.values()].includes(change.counted as never)
        applySeen(ctx, [id], change.previous, undefined, change.counted === undefined || recordKept)
      }
      if (kept.length > 0) {
        const keptById = new Map(kept.map((row) => [row.id, row]))
        ctx.items.value = mapKeepingIdentity(ctx.items.value, (row) => {
          const old = keptById.get(row.id)
          if (!old?.thread || !row.thread || row.thread.unread === old.thread.unread) return row
          if (row.thread.ids.length !== old.thread.ids.length || !row.thread.ids.every((id) => old.thread!.ids.includes(id))) return row
          return { ...row, thread: { ...row.thread, unread: old.thread.unread } }
        })
      }
      writeListCache(ctx)
    }
    throw error
  } finally {
    if (session === ctx.generation.session) {
      for (const [id, change] of changes) if (ctx.ledger.pending.get(id) === change.revision) ctx.ledger.pending.delete(id)
    }
  }
}
