// Marking messages read because they were shown: only while the user can see them. A reply that
// arrives while the window is hidden in the tray (or in the background) waits until it is seen.
import { onBeforeUnmount } from 'vue'

export function pageSeen(): boolean {
  return document.visibilityState === 'visible' && document.hasFocus()
}

export function useAutoRead(send: (id: string) => void) {
  const waiting = new Set<string>()

  function flush(): void {
    if (!pageSeen()) return
    for (const id of waiting) send(id)
    waiting.clear()
  }

  document.addEventListener('visibilitychange', flush)
  window.addEventListener('focus', flush)
  onBeforeUnmount(() => {
    document.removeEventListener('visibilitychange', flush)
    window.removeEventListener('focus', flush)
  })

  return {
    /** Marks `id` read now if the page is seen, else as soon as it is. */
    markSeen(id: string): void {
      if (pageSeen()) send(id)
      else waiting.add(id)
    },
    /** Forgets waiting messages that are no longer shown. */
    keepOnly(ids: ReadonlySet<string>): void {
      for (const id of waiting) if (!ids.has(id)) waiting.delete(id)
    },
  }
}
