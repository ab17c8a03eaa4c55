// Hidden in the tray, the desktop shell ends the page after a while and stands in for its realtime
// channel: new-mail notifications and the launcher badge carry on without it. The shell has no
// session, settings or catalogue of its own, so right before it ends the page it asks for what it
// needs. It keeps that in memory only and drops it when the window is shown.
import { useAuthStore } from '../foundation/auth'
import { t } from '../foundation/i18n'
import { invoke, listen, type BridgeCommands } from '../foundation/platform/bridge'
import { isDesktop } from '../foundation/platform/device'
import { api } from '../foundation/platform/serviceClient'
import { useMailStore } from './store/mail'

export type ShellSession = Required<BridgeCommands['hand_over_session']['args']>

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

/**
 * Answers the shell's request for the session, made right before it ends the hidden page; returns
 * the function that stops answering. Signed out, the answer is an empty token: nothing to keep.
 */
export function startShellHandover(): () => void {
  if (!isDesktop) return () => {}
  const auth = useAuthStore()
  const mail = useMailStore()
  let stopped = false
  let unlisten: (() => void) | null = null
  const answer = () => {
    const session = shellSession({ token: api.token, wsUrl: api.wsUrl(), userId: auth.user?.id ?? null, settings: auth.settings, folders: mail.folders, text: t })
    invoke('hand_over_session', session ?? { token: '' }).catch(() => undefined)
  }
  listen('hidden-page:hand-over', answer).then(
    (stop) => (stopped ? stop() : (unlisten = stop)),
    () => undefined,
  )
  return () => {
    stopped = true
    unlisten?.()
  }
}
