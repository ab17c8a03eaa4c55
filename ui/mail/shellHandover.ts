// Hidden in the tray, the desktop shell ends the page after a while and stands in for its realtime
// channel: new-mail notifications and the launcher badge carry on without it. The shell has no
// session, settings or catalogue of its own, so while the page is hidden it hands over what it
// needs, and hands it over again when any of it changes before the page ends. The shell keeps it
// in memory only and drops it when the window is shown.
import { computed, watch, type WatchStopHandle } from 'vue'
import { useAuthStore } from '../foundation/auth'
import { t } from '../foundation/i18n'
import { invoke, type BridgeCommands } from '../foundation/platform/bridge'
import { isDesktop } from '../foundation/platform/device'
import { api } from '../foundation/platform/serviceClient'
import { useMailStore } from './store/mail'

export type ShellSession = BridgeCommands['hand_over_session']['args']

export interface HandoverSources {
  token: string | null
  wsUrl: string
  userId: string | null
  settings: { notifications: boolean; mutedSenders?: string[] }
  folders: readonly { id: string; accountId: string; role: string; unreadCount: number }[]
  text: (key: 'notify.newMail' | 'notify.open') => string
}

/** What the shell gets, or null while nobody is signed in. */
export function shellSession(from: HandoverSources): ShellSession | null {
  if (from.token === null || from.userId === null) return null
  return {
    token: from.token,
    wsUrl: from.wsUrl,
    userId: from.userId,
    notifications: from.settings.notifications !== false,
    mutedSenders: [...(from.settings.mutedSenders ?? [])],
    newMailText: from.text('notify.newMail'),
    openText: from.text('notify.open'),
    inboxFolders: from.folders
      .filter((folder) => folder.role === 'inbox')
      .map((folder) => ({ id: folder.id, accountId: folder.accountId, role: 'inbox' as const, unreadCount: folder.unreadCount })),
  }
}

/** Hands the session to the shell whenever the page is hidden; returns the function that stops. */
export function startShellHandover(doc: Document | null = typeof document === 'undefined' ? null : document): () => void {
  if (!isDesktop || doc === null) return () => {}
  const auth = useAuthStore()
  const mail = useMailStore()
  const session = computed(() =>
    shellSession({ token: api.token, wsUrl: api.wsUrl(), userId: auth.user?.id ?? null, settings: auth.settings, folders: mail.folders, text: t }),
  )
  const handOver = () => {
    const current = session.value
    if (doc.visibilityState !== 'hidden' || current === null) return
    invoke('hand_over_session', { ...current }).catch(() => undefined)
  }
  const stopWatch: WatchStopHandle = watch(session, handOver, { deep: true })
  doc.addEventListener('visibilitychange', handOver)
  // Started hidden (at login): there is no change of visibility to wait for.
  handOver()
  return () => {
    stopWatch()
    doc.removeEventListener('visibilitychange', handOver)
  }
}
