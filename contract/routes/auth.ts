// Sign-up, sign-in, address confirmation, password reset, and the signed-in user's own records.
import { asObject, flag, integer, oneOf, stringList, text, type JsonObject } from '../body.ts'
import { badRequest } from '../errors.ts'
import { json, noContent, type Router } from '../http.ts'
import type { ContractBackend } from '../backend.ts'
import { PLATFORMS, type Device, type Settings } from '../records.ts'

function device(body: JsonObject): Device {
  if (body.device === undefined) return { name: 'Unknown device', platform: 'web' }
  const descriptor = asObject(body.device, 'device')
  const name = text(descriptor, 'name', { optional: true, max: 100 })?.trim() || 'Unknown device'
  const platform = descriptor.platform === undefined ? 'web' : oneOf(descriptor, 'platform', PLATFORMS)
  return { name, platform }
}

/** Reads a partial Settings record; every member is checked before anything changes. */
function settingsChanges(body: JsonObject): Partial<Settings> {
  const changes: Partial<Settings> = {}
  if (body.theme !== undefined) changes.theme = oneOf(body, 'theme', ['system', 'light', 'dark'] as const)
  if (body.language !== undefined) changes.language = oneOf(body, 'language', ['auto', 'en', 'ru'] as const)
  for (const key of ['notifications', 'threads', 'loadRemoteImages'] as const) {
    if (body[key] !== undefined) changes[key] = flag(body, key)
  }
  if (body.previewLines !== undefined) changes.previewLines = integer(body, 'previewLines', 0, 3)
  if (body.signature !== undefined) changes.signature = text(body, 'signature', { max: 10_000 })
  if (body.mutedSenders !== undefined) changes.mutedSenders = stringList(body, 'mutedSenders', 1000)
  return changes
}

export function authRoutes(router: Router, backend: ContractBackend): void {
  router
    .add('POST', '/auth/signup', async (request) => {
      const body = asObject(await request.json())
      const email = text(body, 'email', { max: 320 })
      const password = text(body, 'password', { max: 1024 })
      const displayName = text(body, 'displayName', { optional: true, max: 100 }) ?? ''
      return json(await backend.signup(email, password, displayName, device(body)), 201)
    })
    .add('POST', '/auth/login', async (request) => {
      const body = asObject(await request.json())
      const email = text(body, 'email', { max: 320 })
      const password = text(body, 'password', { max: 1024 })
      return json(await backend.login(email, password, device(body)))
    })
    .add('POST', '/auth/logout', async (request) => {
      await backend.logout((await request.auth()).session)
      return noContent()
    })
    .add('POST', '/auth/verify', async (request) => {
      const body = asObject(await request.json())
      await backend.verifyEmail(text(body, 'token', { max: 512 }))
      return noContent()
    })
    .add('POST', '/auth/verify-code', async (request) => {
      const { user } = await request.auth()
      const body = asObject(await request.json())
      await backend.verifyCode(user, text(body, 'code', { max: 32 }).trim())
      return noContent()
    })
    .add('POST', '/auth/resend-verification', async (request) => {
      await backend.resendVerification((await request.auth()).user)
      return noContent()
    })
    .add('POST', '/auth/forgot', async (request) => {
      const body = asObject(await request.json())
      await backend.forgotPassword(text(body, 'email', { max: 320 }))
      return noContent()
    })
    .add('POST', '/auth/reset', async (request) => {
      const body = asObject(await request.json())
      const token = text(body, 'token', { max: 512 })
      await backend.resetPassword(token, text(body, 'password', { max: 1024 }))
      return noContent()
    })
    .add('GET', '/me', async (request) => {
      const { user, session } = await request.auth()
      return json(await backend.me(user, session))
    })
    .add('PATCH', '/me', async (request) => {
      const { user } = await request.auth()
      const body = asObject(await request.json())
      return json(await backend.updateProfile(user, text(body, 'displayName', { max: 100 })))
    })
    .add('DELETE', '/me', async (request) => {
      const { user } = await request.auth()
      const body = asObject(await request.json())
      await backend.deleteUser(user, text(body, 'password', { max: 1024 }))
      return noContent()
    })
    .add('PATCH', '/me/settings', async (request) => {
      const { user } = await request.auth()
      return json(await backend.updateSettings(user, settingsChanges(asObject(await request.json()))))
    })
    .add('PUT', '/me/muted-senders', async (request) => {
      const { user } = await request.auth()
      const body = asObject(await request.json())
      const email = text(body, 'email', { max: 320 })
      const muted = flag(body, 'muted')!
      return json({ mutedSenders: await backend.setSenderMuted(user, email, muted) })
    })
    .add('POST', '/me/password', async (request) => {
      const { user, session } = await request.auth()
      const body = asObject(await request.json())
      const current = text(body, 'currentPassword', { max: 1024 })
      const next = text(body, 'newPassword', { max: 1024 })
      if (current === next) throw badRequest('The new password must differ from the current one')
      await backend.changePassword(user, session, current, next)
      return noContent()
    })
    .add('GET', '/me/sessions', async (request) => {
      const { user, session } = await request.auth()
      return json(await backend.userSessions(user, session))
    })
    .add('DELETE', '/me/sessions/:id', async (request) => {
      await backend.revokeSession((await request.auth()).user, request.params.id!)
      return noContent()
    })
}
