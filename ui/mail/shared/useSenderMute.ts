// Muting notifications from one sender: the state for the address in view and a toggle that
// tells the user what happened.
import { computed, toValue, type MaybeRefOrGetter } from 'vue'
import { isSenderMuted, useAuthStore } from '@/foundation/auth'
import { t } from '@/foundation/i18n'
import { useUiStore } from '@/foundation/ui'

export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message
  return String(error)
}

export function useSenderMute(address: MaybeRefOrGetter<string | null | undefined>) {
  const auth = useAuthStore()
  const ui = useUiStore()
  const email = computed(() => (toValue(address) ?? '').trim())
  const muted = computed(() => email.value !== '' && isSenderMuted(auth.settings, email.value))
  const busy = computed(() => auth.mutingSender)

  async function toggle(): Promise<void> {
    // One change at a time: a second press while the first runs would send the opposite state.
    if (email.value === '' || auth.mutingSender) return
    const target = email.value
    const mute = !muted.value
    try {
      await auth.setSenderMuted(target, mute)
      ui.toast(t(mute ? 'message.senderMutedDone' : 'message.senderUnmutedDone', { email: target }))
    } catch (error) {
      ui.toast(errorMessage(error), 'error')
    }
  }

  return { muted, busy, toggle }
}
