// Sign-in, the user's profile, settings and sessions.
import { path } from './path'
import { api, type ServiceClient } from './serviceClient'
import type {
  DeviceDescriptor,
  MeReply,
  MutedSendersReply,
  ProfileReply,
  Session,
  Settings,
  SettingsReply,
  SignInReply,
  User,
} from './records'

/** Sign-in family time limits: a slow service must not leave the sign-in screen spinning forever. */
export const SHORT_LIMIT_MS = 20000
/** Operations that may send e-mail on the service's side get longer. */
export const MAIL_SENDING_LIMIT_MS = 40000

function profileUser(reply: ProfileReply): User {
  return 'user' in reply && typeof reply.user === 'object' && reply.user !== null ? reply.user : (reply as User)
}

export function createAuthApi(client: ServiceClient) {
  return {
    signup: (email: string, password: string, displayName: string, device: DeviceDescriptor) =>
      client.post<SignInReply>(
        '/auth/signup',
        { email, password, displayName, device },
        { timeoutMs: MAIL_SENDING_LIMIT_MS, anonymous: true },
      ),
    login: (email: string, password: string, device: DeviceDescriptor) =>
      client.post<SignInReply>('/auth/login', { email, password, device }, { timeoutMs: SHORT_LIMIT_MS, anonymous: true }),
    logout: () => client.post<void>('/auth/logout'),
    me: () => client.get<MeReply>('/me', { timeoutMs: SHORT_LIMIT_MS }),
    verifyEmail: (token: string) => client.post<void>('/auth/verify', { token }, { timeoutMs: SHORT_LIMIT_MS }),
    verifyCode: (code: string) => client.post<void>('/auth/verify-code', { code }, { timeoutMs: SHORT_LIMIT_MS }),
    resendVerification: () => client.post<void>('/auth/resend-verification', undefined, { timeoutMs: MAIL_SENDING_LIMIT_MS }),
    forgotPassword: (email: string) =>
      client.post<void>('/auth/forgot', { email }, { timeoutMs: MAIL_SENDING_LIMIT_MS, anonymous: true }),
    resetPassword: (token: string, password: string) =>
      client.post<void>('/auth/reset', { token, password }, { timeoutMs: SHORT_LIMIT_MS, anonymous: true }),
    deleteAccount: (password: string) => client.request<void>('DELETE', '/me', { password }),
    updateProfile: async (displayName: string): Promise<User> => profileUser(await client.patch<ProfileReply>('/me', { displayName })),
    updateSettings: (changes: Partial<Settings>) => client.patch<SettingsReply>('/me/settings', changes),
    setSenderMuted: (email: string, muted: boolean) => client.put<MutedSendersReply>('/me/muted-senders', { email, muted }),
    changePassword: (currentPassword: string, newPassword: string) =>
      client.post<void>('/me/password', { currentPassword, newPassword }),
    sessions: () => client.get<Session[]>('/me/sessions'),
    revokeSession: (id: string) => client.delete<void>(path`/me/sessions/${id}`),
  }
}

export type AuthApi = ReturnType<typeof createAuthApi>

export const authApi: AuthApi = createAuthApi(api)
