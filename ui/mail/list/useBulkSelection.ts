// The multi-selection of the message list, held by the page: clicks with modifiers, select all,
// clear, and a reset whenever the view changes.
import { shallowRef, watch } from 'vue'
import { useMailStore, viewKey } from '@/mail/store/mail'
import { applyClick, EMPTY_SELECTION, type BulkSelection } from './selection'

export function useBulkSelection(navigate: (id: string) => void) {
  const mail = useMailStore()
  const selection = shallowRef<BulkSelection>(EMPTY_SELECTION)

  function onSelect(id: string, event: MouseEvent | KeyboardEvent): void {
    const outcome = applyClick(
      selection.value,
      mail.items.map((row) => row.id),
      mail.selectedId,
      id,
      { toggle: event.metaKey || event.ctrlKey, range: event.shiftKey },
    )
    selection.value = { ids: outcome.ids, anchor: outcome.anchor }
    if (outcome.open !== null) navigate(outcome.open)
  }

  function selectAll(): void {
    selection.value = { ids: new Set(mail.items.map((row) => row.id)), anchor: selection.value.anchor }
  }

  function clear(): void {
    if (selection.value.ids.size > 0) selection.value = { ids: new Set(), anchor: selection.value.anchor }
  }

  function deselect(id: string): void {
    if (!selection.value.ids.has(id)) return
    const ids = new Set(selection.value.ids)
    ids.delete(id)
    selection.value = { ids, anchor: selection.value.anchor }
  }

  watch(
    () => viewKey(mail.selection),
    () => (selection.value = EMPTY_SELECTION),
  )

  return { selection, onSelect, selectAll, clear, deselect }
}
