// New-mail notifications: native ones through the shell, or the browser's.
import { openAppLink } from '../appLinkQueue'
import { t } from '../i18n'
import { invoke, isNative } from './bridge'
import { detectPlatform } from './device'

export type NotificationPermissionState = 'default' | 'granted' | 'denied'

/** Icon addresses carry the version of the icon set, shared with the entry page and the manifest. */
export const NOTIFICATION_ICON = '/apple-touch-icon.png?v=20260916-2'
export const NOTIFICATION_BADGE = '/notification-badge.png?v=20260916-2'
const MAX_NOTIFICATION_ID = 2147483646

let permission: NotificationPermissionState = 'default'

/** What the last permission request answered ("default" until one was made). */
export function notificationPermission(): NotificationPermissionState {
  return permission
}

function browserNotifications(): typeof Notification | null {
  return typeof Notification === 'undefined' ? null : Notification
}

function isAndroidShell(): boolean {
  return isNative && detectPlatform() === 'android'
}

async function askShell(): Promise<boolean> {
  try {
    if (!isAndroidShell()) return (await invoke('request_apple_notifications')) === true
    if ((await invoke('plugin:notification|is_permission_granted')) === true) return true
    return (await invoke('plugin:notification|request_permission')) === 'granted'
  } catch {
    return false
  }
}

/** True when notifications are permitted, asking the user where the system still needs to. */
export async function requestNotificationPermission(): Promise<boolean> {
  if (isNative) {
    const granted = await askShell()
    permission = granted ? 'granted' : 'denied'
    return granted
  }
  const api = browserNotifications()
  if (!api) return false
  try {
    if (api.permission === 'default') await api.requestPermission()
  } catch {
    // Some browsers refuse to ask outside a user gesture; the current state answers then.
  }
  permission = api.permission
  return api.permission === 'granted'
}

/** Shows one new-mail notification whose click opens `link` (an in-app path) in the UI. */
export async function showNotification(title: string, body: string, link: string): Promise<void> {
  if (isNative) {
    if (permission !== 'granted' && !(await requestNotificationPermission())) return
    try {
      if (isAndroidShell()) {
        await invoke('plugin:notification|notify', {
          title,
          body,
          icon: 'ic_notification',
          extra: { url: link },
          id: Math.floor(Math.random() * (MAX_NOTIFICATION_ID + 1)),
        })
      } else {
        // Servers that draw the open action as a button show this label: the UI's language.
        await invoke('send_link_notification', { title, body, url: link, actionLabel: t('notify.open') })
      }
    } catch {
      // A notification that could not be posted is not worth interrupting the user for.
    }
    return
  }
  const api = browserNotifications()
  if (!api || api.permission !== 'granted') return
  const notification = new api(title, { body, icon: NOTIFICATION_ICON, badge: NOTIFICATION_BADGE, silent: false, data: link })
  notification.onclick = () => {
    window.focus()
    openAppLink(link)
    notification.close()
  }
}
