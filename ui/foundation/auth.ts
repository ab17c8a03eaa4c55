// The `auth` store: who is signed in, this device's session, whether the service demands a
// confirmed address, and the user's settings (applied at once from the local copy).
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { setLanguage } from './i18n'
import { authApi } from './platform/authApi'
import {
  settingsWithDefaults,
  type DeviceDescriptor,
  type MeReply,
  type Session,
  type Settings,
  type SignInReply,
  type User,
} from './platform/records'
import { api } from './platform/serviceClient'
import { detectPlatform, deviceName } from './platform/device'
import { ServiceError } from './platform/serviceError'
import { loadLocalSettings, normalizeEmail, saveLocalSettings } from './settings'
import { themePreference, toThemePreference } from './theme'
import { disableMobilePush, disableWebPush } from './webPush'

export { isSenderMuted, normalizeEmail, shouldNotify } from './settings'
export { isDark, themePreference, type ThemePreference } from './theme'
export { detectPlatform, deviceName } from './platform/device'

export type VerificationDelivery = 'sent' | 'failed'

/** No reply (network, time-out) or the service's own trouble: the service cannot be reached. */
function unreachable(error: unknown): boolean {
  return !(error instanceof ServiceError) || error.status === 0 || error.status >= 500
}

function device(): DeviceDescriptor {
  return { name: deviceName(), platform: detectPlatform() }
}

export const useAuthStore = defineStore('auth', () => {
  const user = ref<User | null>(null)
  const session = ref<Session | null>(null)
  const settings = ref<Settings>(loadLocalSettings())
  const ready = ref(false)
  const mutingSender = ref(false)
  const emailVerificationEnabled = ref(false)
  const verificationDelivery = ref<VerificationDelivery | undefined>(undefined)
  // A stored token that could not be checked because the service was out of reach: the mail
  // workspace opens from the offline cache, and the check is repeated once the service answers.
  const offlineStart = ref(false)
  // A stored token whose start-up check is on its way: the mail workspace may already show the
  // offline cache (the guard decides again once the check is done).
  const checking = ref(false)

  const isAuthenticated = computed(() => user.value !== null)
  const needsEmailVerification = computed(
    () => emailVerificationEnabled.value && user.value !== null && !user.value.emailVerified,
  )

  function applySettings(changes: Partial<Settings>): void {
    settings.value = settingsWithDefaults({ ...settings.value, ...changes })
    saveLocalSettings(settings.value)
    themePreference.value = toThemePreference(settings.value.theme)
    setLanguage(settings.value.language ?? 'auto')
  }

  // A reply without `mutedSenders` means none: the list must not survive from an earlier user.
  // A `me` reply must carry a user to count: an empty or malformed one is no sign-in.
  function replyUser(reply: unknown): User | null {
    const candidate = (reply as { user?: unknown } | null)?.user as Partial<User> | null | undefined
    return typeof candidate === 'object' && candidate !== null && typeof candidate.id === 'string' && candidate.id !== ''
      ? (candidate as User)
      : null
  }

  function adoptUser(next: User): void {
    offlineStart.value = false
    user.value = next
    applySettings({ mutedSenders: [], ...next.settings })
  }

  function adoptSignIn(reply: SignInReply): void {
    api.setToken(reply.token)
    session.value = reply.session
    emailVerificationEnabled.value = reply.features?.emailVerification === true
    verificationDelivery.value = reply.verificationDelivery
    adoptUser(reply.user)
  }

  // Concurrent callers (the guard of overlapping navigations) share one check.
  let bootstrapping: Promise<void> | null = null
  function bootstrap(): Promise<void> {
    bootstrapping ??= checkStoredToken()
    return bootstrapping
  }

  async function checkStoredToken(): Promise<void> {
    try {
      if (api.token === null) return
      checking.value = true
      const reply: MeReply = await authApi.me()
      const signedIn = replyUser(reply)
      if (signedIn === null) return
      session.value = reply.session
      emailVerificationEnabled.value = reply.features?.emailVerification === true
      adoptUser(signedIn)
    } catch (error) {
      // A rejected token is gone for good; anything else (offline, time-out, server trouble) keeps
      // it for the next start while this page load carries on signed out.
      if (error instanceof ServiceError && error.status === 401) {
        api.setToken(null)
        user.value = null
        session.value = null
      } else if (unreachable(error) && api.token !== null) {
        offlineStart.value = true
      }
    } finally {
      checking.value = false
      ready.value = true
      bootstrapping = null
    }
  }

  /** After an offline start: checks the stored token again now that the service may answer. */
  let resuming: Promise<void> | null = null
  function resume(): Promise<void> {
    if (!offlineStart.value || api.token === null) return Promise.resolve()
    resuming ??= (async () => {
      try {
        const reply: MeReply = await authApi.me()
        const signedIn = replyUser(reply)
        if (!offlineStart.value || signedIn === null) return
        session.value = reply.session
        emailVerificationEnabled.value = reply.features?.emailVerification === true
        adoptUser(signedIn)
      } catch (error) {
        // A rejected token has been dropped by the service client, which announces it; the
        // application then clears the session and shows sign-in.
        if (!unreachable(error)) offlineStart.value = false
      } finally {
        resuming = null
      }
    })()
    return resuming
  }

  async function login(email: string, password: string): Promise<void> {
    adoptSignIn(await authApi.login(email, password, device()))
  }

  async function signup(email: string, password: string, displayName: string): Promise<void> {
    adoptSignIn(await authApi.signup(email, password, displayName, device()))
  }

  function clear(): void {
    offlineStart.value = false
    api.setToken(null)
    user.value = null
    session.value = null
    emailVerificationEnabled.value = false
    verificationDelivery.value = undefined
    applySettings({ mutedSenders: [] })
  }

  async function logout(): Promise<void> {
    // Push registrations go first, while the token still lets the service withdraw them; a
    // browser subscription left behind would show this user's mail to the next one.
    await disableMobilePush()
    await disableWebPush()
    try {
      await authApi.logout()
    } catch {
      // Signing out must always succeed for the user; the session dies with the token anyway.
    }
    clear()
  }

  async function refreshMe(): Promise<void> {
    const reply = await authApi.me()
    const current = replyUser(reply)
    if (current === null) return
    emailVerificationEnabled.value = reply.features?.emailVerification === true
    user.value = current
  }

  let settingsRequest = 0

  async function updateSettings(changes: Partial<Settings>): Promise<void> {
    const mine = ++settingsRequest
    applySettings(changes)
    const reply = await authApi.updateSettings(changes)
    // A whole record from an earlier change would undo a later one still on its way: only the
    // reply to the latest change is taken.
    if (mine === settingsRequest) applySettings(reply)
  }

  async function updateProfile(displayName: string): Promise<void> {
    user.value = await authApi.updateProfile(displayName)
  }

  async function setSenderMuted(email: string, muted: boolean): Promise<void> {
    if (mutingSender.value || user.value === null) return
    const userId = user.value.id
    mutingSender.value = true
    try {
      const reply = await authApi.setSenderMuted(normalizeEmail(email), muted)
      if (user.value?.id === userId) applySettings({ mutedSenders: reply?.mutedSenders ?? [] })
    } finally {
      mutingSender.value = false
    }
  }

  // Theme and language follow the local copy from the first moment.
  applySettings({})

  return {
    user,
    session,
    settings,
    ready,
    mutingSender,
    emailVerificationEnabled,
    verificationDelivery,
    offlineStart,
    checking,
    isAuthenticated,
    needsEmailVerification,
    bootstrap,
    resume,
    login,
    signup,
    logout,
    clear,
    refreshMe,
    updateSettings,
    applySettings,
    updateProfile,
    setSenderMuted,
  }
})
