// The settings dialog's small rules as plain functions.
import type { Session, Settings } from '@/foundation/platform/records'

export const TAB_MARGIN_PX = 16

/**
 * How far the tab strip must scroll (negative: left) so that the active button keeps a 16 px
 * margin inside it; 0 when it already does. Edges are viewport coordinates.
 */
export function stripScrollDelta(strip: { left: number; right: number }, button: { left: number; right: number }): number {
  if (button.left < strip.left + TAB_MARGIN_PX) return button.left - (strip.left + TAB_MARGIN_PX)
  if (button.right > strip.right - TAB_MARGIN_PX) return button.right - (strip.right - TAB_MARGIN_PX)
  return 0
}

/** This device: the entry the service marks current, else the session the user signed in with. */
export function thisDevice(list: readonly Session[], own: Session | null | undefined): Session | null {
  return list.find((entry) => entry.current === true) ?? own ?? null
}

/** Every other session; this device never shows among them, even when no entry is marked current. */
export function otherDevices(list: readonly Session[], current: Session | null): Session[] {
  return list.filter((entry) => entry.current !== true && entry.id !== current?.id)
}

export type PlatformIcon = 'phone' | 'globe' | 'desktop'

export function platformIcon(platform: string): PlatformIcon {
  if (platform === 'ios' || platform === 'android') return 'phone'
  if (platform === 'web') return 'globe'
  return 'desktop'
}

/** The General tab's controls as they show for a settings record whose members may be missing. */
export function shownSettings(settings: Partial<Settings>) {
  return {
    theme: settings.theme ?? 'system',
    language: settings.language ?? 'auto',
    notifications: settings.notifications !== false,
    threads: settings.threads !== false,
    loadRemoteImages: settings.loadRemoteImages === true,
    previewLines: settings.previewLines ?? 2,
    signature: settings.signature ?? '',
  }
}
