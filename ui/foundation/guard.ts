// Where a navigation may go, decided from the session: the rules apply in order and the first one
// that matches decides.
import type { LocationQuery, RouteLocationNormalized, RouteLocationRaw, Router } from 'vue-router'
import { safeNextPath } from './appLinks'
import { useAuthStore } from './auth'
import { t } from './i18n'
import { useUiStore } from './ui'

declare module 'vue-router' {
  interface RouteMeta {
    /** Needs a signed-in user. */
    auth?: boolean
    /** Only for signed-out users. */
    guest?: boolean
    /** Needs operator rights. */
    admin?: boolean
  }
}

export interface GuardSession {
  user: { id: string; isAdmin: boolean } | null
  needsEmailVerification: boolean
  /** A stored token could not be checked because the service was out of reach. */
  offlineStart?: boolean
  /** A stored token is being checked right now. */
  checking?: boolean
}

export type GuardTarget = Pick<RouteLocationNormalized, 'name' | 'fullPath' | 'meta' | 'query'>

export interface GuardDecision {
  /** Where to go instead; absent lets the navigation through. */
  redirect?: RouteLocationRaw
  /** The link belonged to another account: tell the user before opening the unified inbox. */
  otherAccount?: boolean
}

export const OTHER_ACCOUNT_TOAST_MS = 8000

function single(query: LocationQuery, key: string): string | undefined {
  const value = query[key]
  return typeof value === 'string' ? value : undefined
}

export function decideRoute(to: GuardTarget, session: GuardSession): GuardDecision {
  const { user, needsEmailVerification } = session
  const meta = to.meta
  // The offline cache exists for this: the workspace opens with the last known mail instead of a
  // sign-in screen that cannot work either.
  if (meta.auth && !user && session.offlineStart && to.name === 'mail') return {}
  // Nor does the inbox wait for the service to say whose the stored session is: the cached mail
  // shows at once and the decision is taken again when the check is done. A link for a named
  // user needs the answer first.
  if (meta.auth && !user && session.checking && to.name === 'mail' && to.query.user === undefined) return {}
  if (meta.auth && !user) {
    return { redirect: { name: 'auth', query: to.fullPath === '/mail' ? {} : { next: to.fullPath } } }
  }
  if (needsEmailVerification && (meta.auth || meta.guest) && to.name !== 'confirm-email') {
    return {
      redirect: { name: 'confirm-email', query: { next: safeNextPath(single(to.query, 'next') ?? to.fullPath) } },
    }
  }
  if ((to.name === 'confirm-email' && !needsEmailVerification) || (meta.guest && user)) {
    return { redirect: safeNextPath(single(to.query, 'next')) }
  }
  if (meta.admin && !user?.isAdmin) {
    return { redirect: { name: 'mail' } }
  }
  const linkUser = single(to.query, 'user')
  if (to.name === 'mail' && linkUser !== undefined && linkUser !== user?.id) {
    return { redirect: { name: 'mail' }, otherAccount: true }
  }
  return {}
}

function sessionOf(auth: ReturnType<typeof useAuthStore>): GuardSession {
  return {
    user: auth.user,
    needsEmailVerification: auth.needsEmailVerification,
    offlineStart: auth.offlineStart,
    checking: auth.checking,
  }
}

function decide(to: GuardTarget, session: GuardSession): RouteLocationRaw | true {
  const decision = decideRoute(to, session)
  if (decision.otherAccount) useUiStore().toast(t('links.otherAccount'), 'error', OTHER_ACCOUNT_TOAST_MS)
  return decision.redirect ?? true
}

/**
 * Starts the session's start-up check before the first decision and applies `decideRoute`. Only
 * the mail workspace goes ahead while a stored token is being checked; the route shown when the
 * check ends is decided once more (a rejected token leads to sign-in from there).
 */
export interface GuardHooks {
  /** The mail workspace is entered before the stored session has been checked. */
  earlyEntry?: (to: RouteLocationNormalized) => void
}

export function installGuard(router: Router, hooks: GuardHooks = {}): void {
  let recheck: Promise<void> | null = null
  router.beforeEach(async (to) => {
    const auth = useAuthStore()
    if (!auth.ready) {
      const checked = auth.bootstrap()
      if (auth.checking && decideRoute(to, sessionOf(auth)).redirect === undefined) {
        recheck ??= Promise.all([checked, router.isReady()]).then(
          () => {
            const decision = decide(router.currentRoute.value, sessionOf(auth))
            if (decision !== true) void router.replace(decision)
          },
          () => undefined,
        )
        hooks.earlyEntry?.(to)
        return true
      }
      await checked
    }
    return decide(to, sessionOf(auth))
  })
}
