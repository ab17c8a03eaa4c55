// Opening a link the user clicked: inside the UI when it is one of ours, else with the system.
import { openAppLink } from '../appLinkQueue'
import { invoke, isNative } from './bridge'

// Only these leave the UI. Anything else (javascript:, data:, file:, custom schemes of other
// programs) would run or open something the user never meant to when clicking a link in a message.
const OUTSIDE_SCHEMES = new Set(['http:', 'https:', 'mailto:', 'tel:'])

function leavesSafely(url: string): boolean {
  try {
    return OUTSIDE_SCHEMES.has(new URL(url).protocol)
  } catch {
    return false
  }
}

/**
 * Opens `url`: an app link (a mailto: link, a page of the service) opens its screen; any other web,
 * mail or phone link goes to the system's handler in a shell, or to a new tab without opener and
 * referrer in a browser. Resolves to false when the link was refused.
 */
export async function openLink(url: string): Promise<boolean> {
  if (openAppLink(url)) return true
  return openOutside(url)
}

/**
 * Opens `url` with the system (a shell) or in a new tab without opener and referrer (a browser),
 * never inside the UI: for links whose author is a stranger, such as a link in a message, that
 * must not reach the UI's own screens. Resolves to false when the link was refused.
 */
export async function openOutside(url: string): Promise<boolean> {
  if (!leavesSafely(url)) return false
  if (isNative) {
    try {
      await invoke('plugin:opener|open_url', { url })
      return true
    } catch {
      return false
    }
  }
  window.open(url, '_blank', 'noopener,noreferrer')
  return true
}
