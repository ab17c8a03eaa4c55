// The sign-in sessions the Devices tab shows, loaded on each opening of the settings dialog.
// A request counter keeps a late reply of an earlier load from replacing a newer list.
import { ref } from 'vue'
import { t } from '@/foundation/i18n'
import type { Session } from '@/foundation/platform/records'

export interface SessionsSource {
  sessions: () => Promise<Session[]>
  revokeSession: (id: string) => Promise<void>
}

export function useSessionsList(source: SessionsSource) {
  const sessions = ref<Session[]>([])
  const loading = ref(false)
  const error = ref('')
  let request = 0

  async function load(): Promise<void> {
    const mine = ++request
    loading.value = true
    error.value = ''
    try {
      const list = await source.sessions()
      if (mine === request) sessions.value = Array.isArray(list) ? list : []
    } catch {
      if (mine === request) error.value = t('settings.devicesError')
    } finally {
      if (mine === request) loading.value = false
    }
  }

  /** Ends another device's session; the row goes only once the service agrees. */
  async function revoke(id: string): Promise<void> {
    await source.revokeSession(id)
    sessions.value = sessions.value.filter((entry) => entry.id !== id)
  }

  return { sessions, loading, error, load, revoke }
}
