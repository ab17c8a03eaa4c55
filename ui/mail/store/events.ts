// Changes the service announces on the realtime channel, applied to the store.
import type { Folder, MailAccount, MessageSummary, ThreadMessage } from '../../foundation/platform/records'
import { applyFlags } from './actions'
import { folderRoleOf, type MailContext } from './context'
import { closeReader, loadAccounts, loadFull, reload, scheduleReload } from './loading'
import { insertMessage, removeMessages, time } from './rows'
import { mapKeepingIdentity } from './seen'
import { applySeen } from './seenActions'
import { belongsToView, folderConcernsView } from './views'

export interface MailEvent {
  type: string
  data?: unknown
}

type Data = Record<string, unknown>

function record(value: unknown): Data | null {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Data) : null
}

function stringList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === 'string') : []
}

function isMessage(value: Data | null): value is Data & MessageSummary {
  return value !== null && typeof value.id === 'string' && typeof value.folderId === 'string'
}

function idle(ctx: MailContext): boolean {
  return ctx.items.value.length === 0 && !ctx.loading.value
}

export function applyEvent(ctx: MailContext, event: MailEvent): void {
  const data = record(event.data) ?? {}
  switch (event.type) {
    case 'account.updated': {
      if (typeof data.id !== 'string') return
      ctx.events.folders += 1
      const index = ctx.accounts.value.findIndex((account) => account.id === data.id)
      if (index === -1) ctx.accounts.value = [...ctx.accounts.value, data as unknown as MailAccount]
      else ctx.accounts.value = ctx.accounts.value.map((account, i) => (i === index ? { ...account, ...(data as Partial<MailAccount>) } : account))
      return
    }
    case 'folders.updated': {
      if (typeof data.accountId !== 'string' || !Array.isArray(data.folders)) return
      ctx.events.folders += 1
      const accountId = data.accountId
      ctx.folders.value = [...ctx.folders.value.filter((folder) => folder.accountId !== accountId), ...(data.folders as Folder[])]
      if (idle(ctx)) void reload(ctx)
      return
    }
    case 'folder.updated': {
      if (typeof data.id !== 'string') return
      ctx.events.folders += 1
      const folder = data as unknown as Folder
      const index = ctx.folders.value.findIndex((candidate) => candidate.id === folder.id)
      if (index === -1) ctx.folders.value.push(folder)
      else ctx.folders.value[index] = folder
      if (idle(ctx) && folderConcernsView(folder, ctx.selection.value)) void reload(ctx)
      return
    }
    case 'message.new': {
      const message = record(data.message)
      if (!isMessage(message)) return
      ctx.events.rows += 1
      // The conversation on display takes its new member whatever the list holds at this moment (it
      // may still be loading, filtered or searched).
      void joinOpenConversation(ctx, message)
      const filter = { unreadOnly: ctx.unreadOnly.value, search: ctx.search.value }
      if (!belongsToView(message, ctx.selection.value, filter, (id) => folderRoleOf(ctx, id))) return
      const { items } = insertMessage(ctx.items.value, message, ctx.threadsOn.value)
      if (items !== ctx.items.value) ctx.items.value = items
      return
    }
    case 'message.updated': {
      const message = record(data.message)
      if (!isMessage(message)) return
      ctx.events.rows += 1
      // Reconciled like a fetched page: the service may not have applied a read change still in flight.
      const snapshot = ctx.ledger.snapshot()
      const [reconciled] = ctx.ledger.reconcile([message as MessageSummary], snapshot, ctx.items.value)
      ctx.items.value = mapKeepingIdentity(ctx.items.value, (row) => (row.id === message.id ? { ...row, ...reconciled } : row))
      return
    }
    case 'message.flags': {
      if (typeof data.id !== 'string') return
      ctx.events.rows += 1
      const id = data.id
      const folderHint = typeof data.folderId === 'string' ? data.folderId : undefined
      if (typeof data.seen === 'boolean') applySeen(ctx, [id], data.seen, folderHint)
      const changes: { flagged?: boolean; answered?: boolean } = {}
      if (typeof data.flagged === 'boolean') changes.flagged = data.flagged
      if (typeof data.answered === 'boolean') changes.answered = data.answered
      if (changes.flagged !== undefined) applyFlags(ctx, new Set([id]), () => changes.flagged!)
      if (changes.answered !== undefined) setAnswered(ctx, id, changes.answered)
      return
    }
    case 'folder.read': {
      const ids = stringList(data.ids)
      if (ids.length === 0) return
      ctx.events.rows += 1
      applySeen(ctx, ids, true, typeof data.folderId === 'string' ? data.folderId : undefined)
      return
    }
    case 'messages.deleted': {
      const ids = new Set(stringList(data.ids))
      if (ids.size === 0) return
      ctx.events.rows += 1
      // The reader closes for good: a late reply of the message's fetch must not fill it again.
      // When this is the echo of the user's own removal, which can overtake the action's reply, the
      // action moves the reader on to the next message itself.
      const selected = ctx.selectedId.value
      if (selected !== null && ids.has(selected) && !ctx.removing.has(selected)) closeReader(ctx)
      for (const id of ids) ctx.memory.delete(id)
      const removal = removeMessages(ctx.items.value, ids)
      ctx.items.value = removal.items
      if (removal.partial) scheduleReload(ctx)
      const thread = ctx.openThread.value.filter((message) => !ids.has(message.id))
      if (thread.length !== ctx.openThread.value.length) ctx.openThread.value = thread
      return
    }
    case 'resync':
      void loadAccounts(ctx)
        .catch(() => undefined)
        .then(() => reload(ctx))
      return
    default:
  }
}

/**
 * A new message of the conversation on display gets its card once its full record is known: the row
 * the event carries has neither the recipients nor the attachments the card shows. When the record
 * cannot be fetched the card shows what the row has.
 */
async function joinOpenConversation(ctx: MailContext, message: MessageSummary): Promise<void> {
  const generation = ctx.generation.open
  // The conversation was fetched without Trash and Junk unless it is read from there.
  const hidden = (folderId: string) => ['trash', 'junk'].includes(folderRoleOf(ctx, folderId))
  const concerned = () => {
    const shown = ctx.openThread.value
    return (
      generation === ctx.generation.open &&
      shown.length > 0 &&
      !!message.threadId &&
      shown[0]!.threadId === message.threadId &&
      !shown.some((m) => m.id === message.id) &&
      (!hidden(message.folderId) || hidden(ctx.openMessage.value?.folderId ?? ''))
    )
  }
  if (!concerned()) return
  let card: ThreadMessage
  try {
    const { body: _body, ...full } = await loadFull(ctx, message.id)
    card = full
  } catch {
    card = { to: [], cc: [], replyTo: [], attachments: [], ...message }
  }
  if (!concerned()) return
  // Oldest first, so a late reply dated before the newest card goes in its place.
  const shown = ctx.openThread.value
  const at = shown.findIndex((m) => time(m.date) > time(card.date))
  ctx.openThread.value = at === -1 ? [...shown, card] : [...shown.slice(0, at), card, ...shown.slice(at)]
}

function setAnswered(ctx: MailContext, id: string, answered: boolean): void {
  const change = <T extends { id: string; answered: boolean }>(record: T): T =>
    record.id === id && record.answered !== answered ? { ...record, answered } : record
  ctx.items.value = mapKeepingIdentity(ctx.items.value, change)
  ctx.openThread.value = mapKeepingIdentity(ctx.openThread.value, change)
  if (ctx.openMessage.value) ctx.openMessage.value = change(ctx.openMessage.value)
  const full = ctx.memory.get(id)
  if (full && full.answered !== answered) {
    const next = { ...full, answered }
    ctx.memory.set(id, next)
    void ctx.cache().putBody(id, next)
  }
}
