import { createPinia, setActivePinia } from 'pinia'
import { beforeAll, beforeEach, describe, expect, test, vi } from 'vitest'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { useAuthStore } from '@/foundation/auth'
import { installGuard } from '@/foundation/guard'
import { routes } from './routes'
import { useUiStore } from '@/foundation/ui'

type Account = 'signed out' | 'unconfirmed' | 'member' | 'admin'

function account(kind: Account) {
  const auth = useAuthStore()
  auth.ready = true
  if (kind === 'signed out') return auth
  auth.emailVerificationEnabled = true
  auth.user = {
    id: 'u1',
    email: 'ann@example.com',
    displayName: '',
    emailVerified: kind !== 'unconfirmed',
    isAdmin: kind === 'admin',
    settings: {},
  }
  return auth
}

function makeRouter(): Router {
  const router = createRouter({ history: createMemoryHistory(), routes })
  installGuard(router)
  return router
}

async function land(path: string): Promise<{ path: string; name: string | null; query: Record<string, unknown> }> {
  const router = makeRouter()
  await router.push(path)
  const route = router.currentRoute.value
  return { path: route.path, name: typeof route.name === 'string' ? route.name : null, query: { ...route.query } }
}

// The screens load on demand; loading them all once up front keeps the first navigation of the
// first test from paying for every import on a busy machine.
beforeAll(async () => {
  await Promise.all(
    routes.map((route) => (typeof route.component === 'function' ? (route.component as () => Promise<unknown>)() : null)),
  )
}, 60_000)

beforeEach(() => {
  setActivePinia(createPinia())
})

describe('where a navigation lands', () => {
  test.each<[Account, string, string, Record<string, string>]>([
    // Signed out: screens that need a user lead to sign-in, remembering where the user wanted to go.
    ['signed out', '/settings/devices', '/auth', { next: '/settings/devices' }],
    ['signed out', '/mail', '/auth', {}],
    ['signed out', '/', '/auth', {}],
    ['signed out', '/mail/inbox/m1', '/auth', { next: '/mail/inbox/m1' }],
    ['signed out', '/compose?to=a%40example.com', '/auth', { next: '/compose?to=a%40example.com' }],
    ['signed out', '/admin', '/auth', { next: '/admin' }],
    ['signed out', '/welcome', '/auth', { next: '/welcome' }],
    ['signed out', '/confirm-email', '/auth', { next: '/confirm-email' }],
    ['signed out', '/does-not-exist', '/auth', {}],
    ['signed out', '/auth?next=%2Fmail%2Finbox', '/auth', { next: '/mail/inbox' }],
    ['signed out', '/verify?token=abcdefghijklmnopqrstu', '/verify', { token: 'abcdefghijklmnopqrstu' }],
    ['signed out', '/reset?token=abcdefghijklmnopqrstu', '/reset', { token: 'abcdefghijklmnopqrstu' }],
    // An unconfirmed address keeps the user on the confirmation screen; link screens stay open.
    ['unconfirmed', '/mail/inbox', '/confirm-email', { next: '/mail/inbox' }],
    ['unconfirmed', '/mail', '/confirm-email', { next: '/mail' }],
    ['unconfirmed', '/auth', '/confirm-email', { next: '/mail' }],
    ['unconfirmed', '/auth?next=%2Fsettings%2Fdevices', '/confirm-email', { next: '/settings/devices' }],
    ['unconfirmed', '/auth?next=%2Fauth', '/confirm-email', { next: '/mail' }],
    ['unconfirmed', '/welcome', '/confirm-email', { next: '/mail' }],
    ['unconfirmed', '/confirm-email?next=%2Fcompose', '/confirm-email', { next: '/compose' }],
    ['unconfirmed', '/verify?token=abcdefghijklmnopqrstu', '/verify', { token: 'abcdefghijklmnopqrstu' }],
    ['unconfirmed', '/reset?token=abcdefghijklmnopqrstu', '/reset', { token: 'abcdefghijklmnopqrstu' }],
    // Signed in: guest screens and a finished confirmation continue to a safe `next`.
    ['member', '/confirm-email', '/mail', {}],
    ['member', '/confirm-email?next=%2Fsettings%2Fdevices', '/settings/devices', {}],
    ['member', '/auth', '/mail', {}],
    ['member', '/auth?next=%2Fauth', '/mail', {}],
    ['member', '/auth?next=%2F%2Fevil.example.com%2Fmail', '/mail', {}],
    ['member', '/auth?next=https%3A%2F%2Fevil.example.com%2Fmail', '/mail', {}],
    ['member', '/auth?next=%2Fcompose%3Fto%3Da%2540example.com', '/compose', { to: 'a@example.com' }],
    ['member', '/auth?next=%2Fwelcome', '/mail', {}],
    ['member', '/mail/inbox/m1', '/mail/inbox/m1', {}],
    ['member', '/mail/inbox/m1?user=u1', '/mail/inbox/m1', { user: 'u1' }],
    ['member', '/settings/devices', '/settings/devices', {}],
    ['member', '/welcome', '/welcome', {}],
    ['member', '/does-not-exist', '/mail', {}],
    ['member', '/', '/mail', {}],
    // Operator screens need operator rights.
    ['member', '/admin', '/mail', {}],
    ['member', '/admin/users/u7', '/mail', {}],
    ['admin', '/admin/users/u7', '/admin/users/u7', {}],
  ])('%s: %s lands on %s %o', async (kind, from, path, query) => {
    account(kind)
    expect(await land(from)).toMatchObject({ path, query })
  })
})

describe('links for another account', () => {
  test('a message link with another user id opens the unified inbox and says why for 8 s', async () => {
    vi.useFakeTimers()
    try {
      account('member')
      expect(await land('/mail/inbox/m1?user=u2')).toEqual({ path: '/mail', name: 'mail', query: {} })
      const ui = useUiStore()
      expect(ui.toasts).toEqual([
        {
          id: 1,
          kind: 'error',
          text: 'This message belongs to another Pelimo account. Sign in to that account and open the notification again.',
        },
      ])
      vi.advanceTimersByTime(7999)
      expect(ui.toasts).toHaveLength(1)
      vi.advanceTimersByTime(1)
      expect(ui.toasts).toEqual([])
    } finally {
      vi.useRealTimers()
    }
  })

  test('a repeated user parameter is not a single id and is ignored', async () => {
    account('member')
    expect(await land('/mail/inbox?user=u2&user=u3')).toMatchObject({ path: '/mail/inbox' })
    expect(useUiStore().toasts).toEqual([])
  })
})

describe('an offline start (stored token, service out of reach)', () => {
  test.each([
    ['/mail', '/mail'],
    ['/mail/inbox/m1', '/mail/inbox/m1'],
    ['/settings/devices', '/auth'],
    ['/admin', '/auth'],
  ])('%s lands on %s', async (from, path) => {
    const auth = useAuthStore()
    auth.ready = true
    auth.offlineStart = true
    expect((await land(from)).path).toBe(path)
  })
})

describe('the first navigation', () => {
  test('waits for the start-up check before deciding', async () => {
    const auth = useAuthStore()
    let finish: () => void = () => {}
    auth.bootstrap = vi.fn(
      () =>
        new Promise<void>((resolve) => {
          finish = () => {
            auth.user = { id: 'u1', email: 'a@example.com', displayName: '', emailVerified: true, isAdmin: false, settings: {} }
            auth.ready = true
            resolve()
          }
        }),
    )
    const router = makeRouter()
    const navigation = router.push('/mail/inbox')
    await vi.waitFor(() => expect(auth.bootstrap).toHaveBeenCalledTimes(1))
    finish()
    await navigation
    expect(router.currentRoute.value.fullPath).toBe('/mail/inbox')
  })
})

describe('a stored session still being checked', () => {
  type Outcome = 'member' | 'rejected' | 'unconfirmed' | 'unreachable'

  /** A start-up check that runs until `finish` says how it ended. */
  function pendingCheck() {
    const auth = useAuthStore()
    let finish: (outcome: Outcome) => void = () => {}
    auth.bootstrap = vi.fn(() => {
      if (auth.ready) return Promise.resolve()
      auth.checking = true
      return new Promise<void>((resolve) => {
        finish = (outcome) => {
          if (outcome === 'member' || outcome === 'unconfirmed') {
            auth.emailVerificationEnabled = true
            auth.user = { id: 'u1', email: 'a@example.com', displayName: '', emailVerified: outcome === 'member', isAdmin: false, settings: {} }
          }
          auth.offlineStart = outcome === 'unreachable'
          auth.checking = false
          auth.ready = true
          resolve()
        }
      })
    })
    return { finish: (outcome: Outcome) => finish(outcome) }
  }

  test.each<[Outcome, string, Record<string, string>]>([
    ['member', '/mail/inbox', {}],
    ['unreachable', '/mail/inbox', {}],
    ['rejected', '/auth', { next: '/mail/inbox' }],
    ['unconfirmed', '/confirm-email', { next: '/mail/inbox' }],
  ])('the inbox opens before the check ends; a check that ends %s leads to %s', async (outcome, path, query) => {
    const check = pendingCheck()
    const entered: string[] = []
    const router = createRouter({ history: createMemoryHistory(), routes })
    installGuard(router, { earlyEntry: (to) => entered.push(to.fullPath) })
    await router.push('/mail/inbox')
    expect([router.currentRoute.value.fullPath, entered]).toEqual(['/mail/inbox', ['/mail/inbox']])
    check.finish(outcome)
    await vi.waitFor(() => expect(router.currentRoute.value).toMatchObject({ path, query }))
  })

  test.each([
    ['a screen other than the inbox', '/settings/devices', '/settings/devices'],
    ['a link for a named user', '/mail/inbox/m1?user=u1', '/mail/inbox/m1?user=u1'],
  ])('%s waits for the check', async (_name, from, to) => {
    const check = pendingCheck()
    const entered: string[] = []
    const router = createRouter({ history: createMemoryHistory(), routes })
    installGuard(router, { earlyEntry: (to) => entered.push(to.fullPath) })
    const navigation = router.push(from)
    // The guard decides at once whether to go ahead; here it must be waiting for the check.
    await vi.waitFor(() => expect(useAuthStore().bootstrap).toHaveBeenCalled())
    expect([entered, router.currentRoute.value.fullPath]).toEqual([[], '/'])
    check.finish('member')
    await navigation
    expect(router.currentRoute.value.fullPath).toBe(to)
  })
})
