// While the window sits hidden in the tray nothing is read, so what the workspace keeps only to be
// quick is let go. The list, the realtime channel and notifications carry on untouched.
import { onBeforeUnmount, onMounted } from 'vue'
import { useMailStore } from './store/mail'

export function useHiddenRelease(): void {
  const mail = useMailStore()
  const onVisibility = () => {
    if (document.visibilityState === 'hidden') mail.releaseMemory()
  }
  onMounted(() => document.addEventListener('visibilitychange', onVisibility))
  onBeforeUnmount(() => document.removeEventListener('visibilitychange', onVisibility))
}
