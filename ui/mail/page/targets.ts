// Which messages a command on the mail page concerns.
import type { MessageSummary } from '@/foundation/platform/records'

type RowLike = Pick<MessageSummary, 'id' | 'accountId' | 'thread'>

/** The list row that stands for message `id`: its own row, or the row of its conversation. */
export function rowOf<T extends RowLike>(rows: readonly T[], id: string): T | undefined {
  return rows.find((row) => row.id === id) ?? rows.find((row) => row.thread?.ids.includes(id) === true)
}

/** `ids` widened to their conversations as listed, without duplicates, in order. */
export function expandToConversations(rows: readonly RowLike[], ids: Iterable<string>): string[] {
  const targets = new Set<string>()
  for (const id of ids) {
    const row = rowOf(rows, id)
    const members = row?.thread?.ids.length ? row.thread.ids : [id]
    for (const member of members) targets.add(member)
  }
  return [...targets]
}

/**
 * The account shared by every id (its row's account, or `fallback` for a message not listed), or
 * null when the ids are empty, belong to several accounts or to none known.
 */
export function sharedAccount(rows: readonly RowLike[], ids: readonly string[], fallback: string | null): string | null {
  let account: string | null = null
  for (const id of ids) {
    const next = rowOf(rows, id)?.accountId ?? fallback
    if (!next) return null
    if (account !== null && account !== next) return null
    account = next
  }
  return account
}
