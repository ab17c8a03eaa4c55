// The UI's one way to reach the desktop shell: the frozen bridge object the shell injects into its
// own page before any script runs. Commands and events are typed by name here, so a misspelt
// command or a wrong argument fails the build instead of the shell's argument check.

export interface PelimoBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>
}

declare global {
  interface Window {
    __PELIMO_BRIDGE__?: PelimoBridge
  }
}

type NoArgs = Record<string, never>

export interface DialogFilter {
  name: string
  extensions: string[]
}

/** Every command the UI calls, with its named arguments and its answer. */
/** What the shell's updater answers when the update endpoint offers a newer version. */
export interface UpdateDescription {
  rid: number
  currentVersion: string
  version: string
  date: string
  body: string
  rawJson: unknown
}

export interface BridgeCommands {
  show_main_window: { args: NoArgs; result: null }
  set_badge: { args: { count: number }; result: null }
  set_desktop_prefs: { args: { closeToTray: boolean }; result: null }
  take_notification_link: { args: NoArgs; result: string | null }
  send_link_notification: { args: { title: string; body: string; url: string; actionLabel?: string }; result: null }
  request_apple_notifications: { args: NoArgs; result: boolean }
  hand_over_session: {
    // Signed out: the token alone, empty.
    args: {
      token: string
      wsUrl?: string
      userId?: string
      notifications?: boolean
      mutedSenders?: string[]
      newMailText?: string
      openText?: string
      inboxFolders?: { id: string; accountId: string; role: 'inbox'; unreadCount: number }[]
    }
    result: null
  }
  'plugin:deep-link|get_current': { args: NoArgs; result: string[] | null }
  'plugin:opener|open_url': { args: { url: string }; result: null }
  'plugin:dialog|save': { args: { title?: string; defaultPath?: string; filters?: DialogFilter[] }; result: string | null }
  'plugin:fs|write_file': { args: { path: string; data: string }; result: null }
  'plugin:autostart|is_enabled': { args: NoArgs; result: boolean }
  'plugin:autostart|enable': { args: NoArgs; result: null }
  'plugin:autostart|disable': { args: NoArgs; result: null }
  'plugin:window|is_fullscreen': { args: NoArgs; result: boolean }
  'plugin:window|toggle_maximize': { args: NoArgs; result: null }
  'plugin:window|start_dragging': { args: NoArgs; result: null }
  'plugin:app|version': { args: NoArgs; result: string }
  'plugin:updater|check': { args: NoArgs; result: UpdateDescription | null }
  'plugin:updater|download_and_install': { args: { rid: number }; result: null }
  'plugin:process|restart': { args: NoArgs; result: null }
  // Mobile shells' notification plug-in.
  'plugin:notification|is_permission_granted': { args: NoArgs; result: boolean }
  'plugin:notification|request_permission': { args: NoArgs; result: string }
  'plugin:notification|notify': {
    args: { title: string; body: string; icon: string; id: number; extra: { url: string } }
    result: null
  }
}

/** Every event the UI listens to, with its payload. */
export interface BridgeEvents {
  'tray:compose': null
  'notification:open': null
  /** The shell is about to end the hidden page: it asks for the session with `hand_over_session`. */
  'hidden-page:hand-over': null
  /** The URLs of one delivery: a second launch's arguments. */
  'deep-link://new-url': string[]
}

export type BridgeCommand = keyof BridgeCommands
export type BridgeEvent = keyof BridgeEvents
type ArgsOf<C extends BridgeCommand> = NoArgs extends BridgeCommands[C]['args']
  ? [args?: BridgeCommands[C]['args']]
  : [args: BridgeCommands[C]['args']]

function bridge(): PelimoBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__PELIMO_BRIDGE__
}

/** Inside a shell (evaluated once, at load: the shell injects the bridge before any script). */
export const isNative: boolean = bridge() !== undefined

/** Calls a shell command; rejects with the shell's error text, or at once outside a shell. */
export function invoke<C extends BridgeCommand>(command: C, ...args: ArgsOf<C>): Promise<BridgeCommands[C]['result']> {
  const target = bridge()
  if (!target) return Promise.reject(new Error(`command \`${command}\` needs the desktop shell`))
  return target.invoke(command, args[0] ?? {}) as Promise<BridgeCommands[C]['result']>
}

/** Subscribes to a shell event; resolves to the function that unsubscribes. */
export function listen<E extends BridgeEvent>(event: E, handler: (payload: BridgeEvents[E]) => void): Promise<() => void> {
  const target = bridge()
  if (!target) return Promise.reject(new Error(`event \`${event}\` needs the desktop shell`))
  return target.listen(event, handler as (payload: unknown) => void)
}
