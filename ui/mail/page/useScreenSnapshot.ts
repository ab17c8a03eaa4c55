// Keeps what the workspace shows for the next start's first frame (`foundation/snapshot.ts`): taken
// when the window is hidden and when the page goes away, and removed from the screen once the
// workspace stands where the entry page painted it.
import { onBeforeUnmount, onMounted, watch, type Ref } from 'vue'
import { useAuthStore } from '@/foundation/auth'
import { api } from '@/foundation/platform/serviceClient'
import { captureSnapshot, readSnapshot, removeSnapshot, writeSnapshot } from '@/foundation/snapshot'
import { useMailStore } from '../store/mail'

/** The rows the list's scroller shows now, whole or cut off at its foot (never those under its header). */
export function rowsInView(scroller: Element): Element[] {
  const frame = scroller.getBoundingClientRect()
  return [...scroller.querySelectorAll('[role="option"]')].filter((row) => {
    const box = row.getBoundingClientRect()
    return box.top >= frame.top - 1 && box.top < frame.bottom
  })
}

export function useScreenSnapshot(root: Ref<HTMLElement | null>, failed: () => boolean): void {
  const auth = useAuthStore()
  const mail = useMailStore()

  function keep(): void {
    const page = root.value
    const token = api.token
    // After an offline start the user is not known yet: the session's own snapshot says who it is.
    const owner = auth.user?.id ?? readSnapshot()?.owner ?? null
    if (!page || token === null || owner === null || document.documentElement.classList.contains('mobile')) return
    const scroller = page.querySelector('.list-scroll')
    const rows = scroller ? rowsInView(scroller) : []
    if (rows.length === 0) return
    const snapshot = captureSnapshot(document, {
      owner,
      token,
      theme: document.documentElement.classList.contains('dark') ? 'dark' : 'light',
      regions: [...page.querySelectorAll('.pane, .pane-handle, .list-header')],
      content: [...page.querySelectorAll('.pane-sidebar .sidebar, .list-header'), ...rows],
    })
    if (snapshot) writeSnapshot(snapshot)
  }
  const onVisibility = () => {
    if (document.visibilityState === 'hidden') keep()
  }

  // The workspace replaces the snapshot once its list stands: with rows, known to have none, or failed.
  const stop = watch(
    () => mail.items.length > 0 || (mail.loaded && !mail.loading) || failed(),
    (ready) => {
      if (!ready) return
      removeSnapshot()
      queueMicrotask(() => stop())
    },
    { flush: 'post', immediate: true },
  )

  onMounted(() => {
    document.addEventListener('visibilitychange', onVisibility)
    window.addEventListener('pagehide', keep)
  })
  onBeforeUnmount(() => {
    document.removeEventListener('visibilitychange', onVisibility)
    window.removeEventListener('pagehide', keep)
    removeSnapshot()
  })
}
