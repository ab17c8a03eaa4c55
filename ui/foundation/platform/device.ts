// Which platform the UI runs on, and the device name a new session is given at sign-in.
import { isNative } from './bridge'
import type { PlatformName } from './records'

function userAgent(): string {
  return typeof navigator === 'undefined' ? '' : navigator.userAgent
}

/** Inside a shell the identification string names the system; in a browser the platform is "web". */
export function detectPlatform(ua: string = userAgent(), native: boolean = isNative): PlatformName {
  if (!native) return 'web'
  if (ua.includes('iPhone') || ua.includes('iPad')) return 'ios'
  if (ua.includes('Android')) return 'android'
  if (ua.includes('Mac')) return 'macos'
  if (ua.includes('Win')) return 'windows'
  return 'linux'
}

const NATIVE_DEVICE_NAMES: Record<Exclude<PlatformName, 'web'>, string> = {
  macos: 'Mac',
  windows: 'Windows PC',
  linux: 'Linux',
  ios: 'iPhone',
  android: 'Android',
}

function browserName(ua: string): string {
  if (ua.includes('Firefox')) return 'Firefox'
  if (ua.includes('Edg')) return 'Edge'
  if (ua.includes('Chrome')) return 'Chrome'
  if (ua.includes('Safari')) return 'Safari'
  return 'Browser'
}

function systemName(ua: string): string | null {
  if (ua.includes('iPhone') || ua.includes('iPad')) return 'iOS'
  if (ua.includes('Mac')) return 'Mac'
  if (ua.includes('Win')) return 'Windows'
  if (ua.includes('Android')) return 'Android'
  if (ua.includes('Linux')) return 'Linux'
  return null
}

/** "Mac", "Linux"… in a shell; "Chrome on Windows", "Safari on iOS"… in a browser. */
export function deviceName(ua: string = userAgent(), native: boolean = isNative): string {
  const platform = detectPlatform(ua, native)
  if (platform !== 'web') return NATIVE_DEVICE_NAMES[platform]
  const system = systemName(ua)
  return system ? `${browserName(ua)} on ${system}` : browserName(ua)
}

const platform = detectPlatform()

/** A mobile shell (iOS or Android). */
export const isMobile: boolean = platform === 'ios' || platform === 'android'
/** The desktop shell on macOS, whose window draws its own title-bar area. */
export const isNativeMac: boolean = isNative && platform === 'macos'
/** The desktop shell (any shell that is not a mobile one). */
export const isDesktop: boolean = isNative && !isMobile
