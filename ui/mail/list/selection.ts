// The multi-selection of the message list: what a click with or without modifiers does to the set
// of selected rows, and which messages an action then concerns.
import type { MessageSummary } from '@/foundation/platform/records'

export interface BulkSelection {
  ids: ReadonlySet<string>
  anchor: string | null
}

export interface SelectModifiers {
  /** Command on macOS, Control elsewhere. */
  toggle: boolean
  range: boolean
}

export interface SelectOutcome extends BulkSelection {
  /** A plain click: open this message. */
  open: string | null
}

export const EMPTY_SELECTION: BulkSelection = Object.freeze({ ids: new Set<string>(), anchor: null })

/**
 * Applies a click on row `clicked`. `rowIds` are the list's rows in order, `openId` the message in
 * the reader.
 */
export function applyClick(
  selection: BulkSelection,
  rowIds: readonly string[],
  openId: string | null,
  clicked: string,
  modifiers: SelectModifiers,
): SelectOutcome {
  if (modifiers.toggle) {
    const ids = new Set(selection.ids)
    // The open message joins only when the selection starts: adding it to a running selection
    // would make it impossible to deselect with another toggle-click.
    if (openId !== null && openId !== clicked && ids.size === 0) ids.add(openId)
    if (ids.has(clicked)) ids.delete(clicked)
    else ids.add(clicked)
    return { ids, anchor: selection.anchor ?? openId, open: null }
  }
  if (modifiers.range) {
    const from = selection.anchor ?? openId
    const start = from === null ? -1 : rowIds.indexOf(from)
    const end = rowIds.indexOf(clicked)
    if (start >= 0 && end >= 0) {
      const [low, high] = start <= end ? [start, end] : [end, start]
      return { ids: new Set(rowIds.slice(low, high + 1)), anchor: selection.anchor, open: null }
    }
  }
  return { ids: new Set(), anchor: clicked, open: clicked }
}

/**
 * The messages an action concerns: the selected rows (or, when none and allowed, the open
 * message), each widened to its conversation, without duplicates.
 */
export function actionTargets(
  selected: ReadonlySet<string>,
  rows: readonly Pick<MessageSummary, 'id' | 'thread'>[],
  openId: string | null = null,
): string[] {
  const chosen = selected.size > 0 ? [...selected] : openId !== null ? [openId] : []
  const byId = new Map(rows.map((row) => [row.id, row]))
  const targets = new Set<string>()
  for (const id of chosen) {
    const row = byId.get(id)
    const ids = row?.thread?.ids.length ? row.thread.ids : [id]
    for (const target of ids) targets.add(target)
  }
  return [...targets]
}
