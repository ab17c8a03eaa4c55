// While the window sits hidden in the tray nothing is read, so what the workspace keeps only to be
// quick is let go. The list, the realtime channel and notifications carry on untouched.
import { onBeforeUnmount, onMounted, readonly, ref } from 'vue'
import { useMailStore } from './store/mail'

/**
 * How long the window stays hidden before the reader empties its body frames. A glance at another
 * window or tab must not reload the open message, and the shell asks the web process to give its
 * freed memory back a few seconds after hiding, by which time the frames must already be empty.
 */
export const RESTING_AFTER_MS = 2_000

const restingNow = ref(false)
/** True once the window has stayed hidden for `RESTING_AFTER_MS`; false the moment it is shown. */
export const resting = readonly(restingNow)

export function useHiddenRelease(): void {
  const mail = useMailStore()
  let timer: ReturnType<typeof setTimeout> | null = null
  const cancel = () => {
    if (timer !== null) clearTimeout(timer)
    timer = null
  }
  const onVisibility = () => {
    cancel()
    if (document.visibilityState !== 'hidden') {
      restingNow.value = false
      return
    }
    mail.releaseMemory()
    timer = setTimeout(() => {
      timer = null
      restingNow.value = true
    }, RESTING_AFTER_MS)
  }
  onMounted(() => document.addEventListener('visibilitychange', onVisibility))
  onBeforeUnmount(() => {
    document.removeEventListener('visibilitychange', onVisibility)
    cancel()
    restingNow.value = false
  })
}
