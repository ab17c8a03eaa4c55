import { createPinia, setActivePinia } from 'pinia'
import { afterAll, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest'

// The service client reads local storage once, when it loads: give it one first.
const storage = await vi.hoisted(async () => {
  const { MemoryStorage } = await import('./platform/testPeer')
  const memory = new MemoryStorage()
  ;(globalThis as { localStorage?: Storage }).localStorage = memory
  return memory
})

const { useAuthStore, themePreference } = await import('./auth')
const { api } = await import('./platform/serviceClient')
const { ServiceError } = await import('./platform/serviceError')
const { sendJson, startTestPeer } = await import('./platform/testPeer')
type TestPeer = Awaited<ReturnType<typeof startTestPeer>>

const SETTINGS_KEY = 'pelimo.settings'
const TOKEN_KEY = 'pelimo.token'

function user(id: string, settings: Record<string, unknown> = {}, extra: Record<string, unknown> = {}) {
  return { id, email: `${id}@example.com`, displayName: '', emailVerified: true, isAdmin: false, settings, ...extra }
}

const session = { id: 's1', deviceName: 'Chrome on Linux', platform: 'web', lastSeenAt: '2026-01-01T00:00:00Z' }

function storedSettings(): Record<string, unknown> | null {
  return JSON.parse(storage.getItem(SETTINGS_KEY) ?? 'null') as Record<string, unknown> | null
}

let peer: TestPeer

beforeAll(async () => {
  peer = await startTestPeer()
  api.setServer(peer.origin)
})

afterAll(() => peer.close())

beforeEach(() => {
  storage.clear()
  api.setServer(peer.origin)
  api.setToken(null)
  peer.requests.length = 0
  setActivePinia(createPinia())
})

describe('the local settings copy', () => {
  test('applies at creation, theme included, and starts without muted senders', () => {
    storage.setItem(SETTINGS_KEY, JSON.stringify({ theme: 'dark', language: 'en', mutedSenders: ['spy@example.com'] }))
    const auth = useAuthStore()
    expect(auth.settings.theme).toBe('dark')
    expect(auth.settings.mutedSenders).toEqual([])
    expect(themePreference.value).toBe('dark')
    expect(storedSettings()).not.toHaveProperty('mutedSenders')
  })

  test('applySettings merges, persists without muted senders and follows the theme', () => {
    const auth = useAuthStore()
    auth.applySettings({ theme: 'light', mutedSenders: ['a@example.com'] })
    auth.applySettings({ signature: '-- A' })
    expect(auth.settings).toMatchObject({ theme: 'light', signature: '-- A', mutedSenders: ['a@example.com'] })
    expect(storedSettings()).toMatchObject({ theme: 'light', signature: '-- A' })
    expect(storedSettings()).not.toHaveProperty('mutedSenders')
    expect(themePreference.value).toBe('light')
    auth.applySettings({ theme: undefined })
    expect(themePreference.value).toBe('system')
  })
})

describe('start-up check', () => {
  test('without a stored token asks nothing and is ready signed out', async () => {
    const auth = useAuthStore()
    await auth.bootstrap()
    expect([auth.ready, auth.isAuthenticated, peer.requests.length]).toEqual([true, false, 0])
  })

  test('a valid token signs in with the reply, whose settings replace muted senders', async () => {
    api.setToken('tok-1')
    const auth = useAuthStore()
    auth.applySettings({ mutedSenders: ['old@example.com'] })
    peer.handle((_req, res) =>
      sendJson(res, 200, {
        user: user('u1', { theme: 'dark' }, { emailVerified: false }),
        session,
        features: { emailVerification: true },
      }),
    )
    await auth.bootstrap()
    expect(peer.requests.map((r) => [r.method, r.url, r.headers.authorization])).toEqual([
      ['GET', '/api/v1/me', 'Bearer tok-1'],
    ])
    expect(auth.user?.id).toBe('u1')
    expect(auth.session?.id).toBe('s1')
    expect(auth.needsEmailVerification).toBe(true)
    expect(auth.settings.theme).toBe('dark')
    expect(auth.settings.mutedSenders).toEqual([])
    expect(auth.ready).toBe(true)
  })

  test.each([
    ['no user at all', { session, features: {} }],
    ['a null user', { user: null, session, features: {} }],
    ['a user without an id', { user: { email: 'x@example.com' }, session, features: {} }],
    ['an empty body', null],
  ])('a reply with %s is no sign-in, and a later refresh keeps the signed-in user', async (_name, body) => {
    api.setToken('tok-1')
    peer.handle((_req, res) => sendJson(res, 200, body))
    const auth = useAuthStore()
    await auth.bootstrap()
    expect([auth.ready, auth.isAuthenticated, auth.user]).toEqual([true, false, null])

    peer.handle((_req, res) => sendJson(res, 200, { user: user('u1'), session, features: {} }))
    setActivePinia(createPinia())
    const signedIn = useAuthStore()
    await signedIn.bootstrap()
    peer.handle((_req, res) => sendJson(res, 200, body))
    await signedIn.refreshMe()
    expect(signedIn.user?.id).toBe('u1')
  })

  test('a token rejected with 401 is removed and never sent again', async () => {
    storage.setItem(TOKEN_KEY, 'stale')
    api.setToken('stale')
    peer.handle((_req, res) => sendJson(res, 401, { error: { code: 'unauthorized', message: 'no' } }))
    const auth = useAuthStore()
    await auth.bootstrap()
    expect([auth.ready, auth.isAuthenticated, api.token, storage.getItem(TOKEN_KEY)]).toEqual([true, false, null, null])

    setActivePinia(createPinia())
    await useAuthStore().bootstrap()
    expect(peer.requests).toHaveLength(1)
  })

  test.each([
    { name: 'a server error', handler: (res: import('node:http').ServerResponse) => sendJson(res, 503, {}) },
    { name: 'a dropped connection', handler: (res: import('node:http').ServerResponse) => res.socket?.destroy() },
  ])('$name keeps the token for the next start, signed out for now', async ({ handler }) => {
    api.setToken('tok-keep')
    peer.handle((_req, res) => handler(res))
    const auth = useAuthStore()
    await auth.bootstrap()
    expect([auth.ready, auth.isAuthenticated, storage.getItem(TOKEN_KEY)]).toEqual([true, false, 'tok-keep'])
    expect(auth.offlineStart).toBe(true)
  })

  test('after an offline start, resume adopts the user once the service answers', async () => {
    api.setToken('tok-keep')
    peer.handle((_req, res) => res.socket?.destroy())
    const auth = useAuthStore()
    await auth.bootstrap()
    await auth.resume()
    expect(auth.offlineStart).toBe(true)
    peer.handle((_req, res) => sendJson(res, 200, { user: user('u1'), session, features: {} }))
    await auth.resume()
    expect([auth.offlineStart, auth.user?.id]).toEqual([false, 'u1'])
  })

  test('after an offline start, a token the service rejects ends it', async () => {
    api.setToken('tok-revoked')
    peer.handle((_req, res) => sendJson(res, 503, {}))
    const auth = useAuthStore()
    await auth.bootstrap()
    peer.handle((_req, res) => sendJson(res, 401, { error: { code: 'unauthorized', message: 'no' } }))
    await auth.resume()
    expect([auth.offlineStart, auth.isAuthenticated, api.token]).toEqual([false, false, null])
  })

  test('a refusal other than 401 is no offline start', async () => {
    api.setToken('tok-keep')
    peer.handle((_req, res) => sendJson(res, 403, { error: { code: 'forbidden', message: 'no' } }))
    const auth = useAuthStore()
    await auth.bootstrap()
    expect(auth.offlineStart).toBe(false)
  })

  test('overlapping callers share one check', async () => {
    api.setToken('tok-1')
    peer.handle((_req, res) => setTimeout(() => sendJson(res, 200, { user: user('u1'), session, features: {} }), 20))
    const auth = useAuthStore()
    await Promise.all([auth.bootstrap(), auth.bootstrap()])
    expect(peer.requests).toHaveLength(1)
    expect(auth.user?.id).toBe('u1')
  })
})

describe('sign-in, sign-up and sign-out', () => {
  test('login sends the device, stores the token and adopts the reply', async () => {
    peer.handle((_req, res) =>
      sendJson(res, 200, {
        token: 'tok-new',
        user: user('u1', { mutedSenders: ['Ann@Example.com'], language: 'en' }),
        session,
        features: { emailVerification: false },
      }),
    )
    const auth = useAuthStore()
    await auth.login('ann@example.com', 'secret-pass')
    expect(JSON.parse(peer.requests[0]!.body)).toEqual({
      email: 'ann@example.com',
      password: 'secret-pass',
      device: { name: 'Browser', platform: 'web' },
    })
    expect(storage.getItem(TOKEN_KEY)).toBe('tok-new')
    expect(auth.settings.mutedSenders).toEqual(['Ann@Example.com'])
    expect(storedSettings()).not.toHaveProperty('mutedSenders')
    expect(auth.verificationDelivery).toBeUndefined()
  })

  test('signup keeps the confirmation delivery outcome', async () => {
    peer.handle((_req, res) =>
      sendJson(res, 200, {
        token: 'tok-2',
        user: user('u2', {}, { emailVerified: false }),
        session,
        features: { emailVerification: true },
        verificationDelivery: 'sent',
      }),
    )
    const auth = useAuthStore()
    await auth.signup('new@example.com', 'long-password', 'New Person')
    expect(peer.requests[0]!.url).toBe('/api/v1/auth/signup')
    expect(JSON.parse(peer.requests[0]!.body)).toMatchObject({ displayName: 'New Person' })
    expect([auth.verificationDelivery, auth.needsEmailVerification]).toEqual(['sent', true])
  })

  test('a refused login propagates the service error and stores nothing', async () => {
    peer.handle((_req, res) => sendJson(res, 401, { error: { code: 'invalid_credentials', message: 'Wrong' } }))
    const auth = useAuthStore()
    const error = await auth.login('ann@example.com', 'bad').catch((caught: unknown) => caught)
    expect(error).toBeInstanceOf(ServiceError)
    expect((error as InstanceType<typeof ServiceError>).code).toBe('invalid_credentials')
    expect([auth.isAuthenticated, storage.getItem(TOKEN_KEY)]).toEqual([false, null])
  })

  test('logout clears the session even when the service fails, keeping theme and language', async () => {
    api.setToken('tok-1')
    const auth = useAuthStore()
    peer.handle((_req, res) => sendJson(res, 200, { user: user('u1', { theme: 'dark', language: 'ru', mutedSenders: ['x@example.com'] }), session, features: { emailVerification: true } }))
    await auth.bootstrap()
    peer.handle((_req, res) => sendJson(res, 500, {}))
    await auth.logout()
    expect(peer.requests.at(-1)).toMatchObject({ method: 'POST', url: '/api/v1/auth/logout' })
    expect([auth.user, auth.session, auth.emailVerificationEnabled, storage.getItem(TOKEN_KEY)]).toEqual([null, null, false, null])
    expect(auth.settings).toMatchObject({ theme: 'dark', language: 'ru', mutedSenders: [] })
  })
})

describe('changes to the signed-in user', () => {
  async function signedIn(id = 'u1') {
    api.setToken('tok-1')
    const auth = useAuthStore()
    peer.handle((_req, res) => sendJson(res, 200, { user: user(id), session, features: {} }))
    await auth.bootstrap()
    peer.requests.length = 0
    return auth
  }

  test('settings change at once, take the reply over, and are not rolled back on failure', async () => {
    const auth = await signedIn()
    let release: () => void = () => {}
    peer.handle((_req, res) => {
      release = () => sendJson(res, 200, { theme: 'dark', signature: 'from service' })
    })
    const pending = auth.updateSettings({ theme: 'dark', threads: false })
    expect(auth.settings).toMatchObject({ theme: 'dark', threads: false })
    await vi.waitFor(() => expect(peer.requests).toHaveLength(1))
    expect(JSON.parse(peer.requests[0]!.body)).toEqual({ theme: 'dark', threads: false })
    release()
    await pending
    expect(auth.settings).toMatchObject({ theme: 'dark', threads: false, signature: 'from service' })

    peer.handle((_req, res) => sendJson(res, 500, { error: { code: 'boom', message: 'Broken' } }))
    await expect(auth.updateSettings({ previewLines: 0 })).rejects.toMatchObject({ code: 'boom' })
    expect(auth.settings.previewLines).toBe(0)
  })

  test('an older settings reply arriving after a newer change does not undo it', async () => {
    const auth = await signedIn()
    const replies: Array<() => void> = []
    peer.handle((_req, res, recorded) => {
      const body = JSON.parse(recorded.body) as Record<string, unknown>
      // The service answers with the whole record as it stood after each change.
      const record = body.theme === 'dark' ? { theme: 'dark', previewLines: 2 } : { theme: 'dark', previewLines: 0 }
      replies.push(() => sendJson(res, 200, record))
    })
    const first = auth.updateSettings({ theme: 'dark' })
    const second = auth.updateSettings({ previewLines: 0 })
    await vi.waitFor(() => expect(replies).toHaveLength(2))
    replies[1]!()
    await second
    replies[0]!()
    await first
    expect(auth.settings).toMatchObject({ theme: 'dark', previewLines: 0 })
  })

  test('muting sends the normalised address and adopts the returned list', async () => {
    const auth = await signedIn()
    peer.handle((_req, res) => sendJson(res, 200, { mutedSenders: ['ann@example.com'] }))
    await auth.setSenderMuted('  Ann@Example.COM ', true)
    expect(peer.requests.map((r) => [r.method, r.url, JSON.parse(r.body)])).toEqual([
      ['PUT', '/api/v1/me/muted-senders', { email: 'ann@example.com', muted: true }],
    ])
    expect([auth.settings.mutedSenders, auth.mutingSender]).toEqual([['ann@example.com'], false])
    peer.handle((_req, res) => sendJson(res, 200, {}))
    await auth.setSenderMuted('ann@example.com', false)
    expect(auth.settings.mutedSenders).toEqual([])
  })

  test('a second mute request while one is in flight does nothing', async () => {
    const auth = await signedIn()
    let release: () => void = () => {}
    peer.handle((_req, res) => {
      release = () => sendJson(res, 200, { mutedSenders: ['a@example.com'] })
    })
    const first = auth.setSenderMuted('a@example.com', true)
    expect(auth.mutingSender).toBe(true)
    await auth.setSenderMuted('b@example.com', true)
    await vi.waitFor(() => expect(peer.requests).toHaveLength(1))
    release()
    await first
    expect(peer.requests).toHaveLength(1)
    expect(auth.settings.mutedSenders).toEqual(['a@example.com'])
  })

  test('a mute reply that arrives after another user signed in is dropped; a failure clears the flag', async () => {
    const auth = await signedIn('u1')
    let release: () => void = () => {}
    peer.handle((_req, res) => {
      release = () => sendJson(res, 200, { mutedSenders: ['a@example.com'] })
    })
    const pending = auth.setSenderMuted('a@example.com', true)
    await vi.waitFor(() => expect(peer.requests).toHaveLength(1))
    auth.user = user('u2') as typeof auth.user
    release()
    await pending
    expect(auth.settings.mutedSenders).toEqual([])

    peer.handle((_req, res) => sendJson(res, 500, {}))
    await expect(auth.setSenderMuted('a@example.com', true)).rejects.toBeInstanceOf(ServiceError)
    expect(auth.mutingSender).toBe(false)
  })

  test('nobody signed in: muting sends nothing', async () => {
    const auth = useAuthStore()
    await auth.setSenderMuted('a@example.com', true)
    expect(peer.requests).toEqual([])
  })

  test('refreshMe ends the need for confirmation; updateProfile replaces the user', async () => {
    api.setToken('tok-1')
    const auth = useAuthStore()
    peer.handle((_req, res) => sendJson(res, 200, { user: user('u1', {}, { emailVerified: false }), session, features: { emailVerification: true } }))
    await auth.bootstrap()
    expect(auth.needsEmailVerification).toBe(true)
    peer.handle((_req, res) => sendJson(res, 200, { user: user('u1'), session, features: { emailVerification: true } }))
    await auth.refreshMe()
    expect(auth.needsEmailVerification).toBe(false)

    peer.handle((_req, res) => sendJson(res, 200, { user: user('u1', {}, { displayName: 'Ann' }) }))
    await auth.updateProfile('Ann')
    expect(peer.requests.at(-1)).toMatchObject({ method: 'PATCH', url: '/api/v1/me', body: '{"displayName":"Ann"}' })
    expect(auth.user?.displayName).toBe('Ann')

    // A service that answers the bare User record works the same.
    peer.handle((_req, res) => sendJson(res, 200, user('u1', {}, { displayName: 'Bea' })))
    await auth.updateProfile('Bea')
    expect(auth.user).toMatchObject({ id: 'u1', displayName: 'Bea' })
  })
})
