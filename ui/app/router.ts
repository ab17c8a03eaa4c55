// The page's router: hash history inside a shell (the embedded start page is one file), ordinary
// path history in a browser.
import { createRouter, createWebHashHistory, createWebHistory, type Router } from 'vue-router'
import { boundedHistory } from '@/foundation/boundedHistory'
import { installGuard, type GuardHooks } from '@/foundation/guard'
import { isNative } from '@/foundation/platform/bridge'
import { routes } from './routes'

export function createAppRouter(hooks: GuardHooks = {}): Router {
  // The shell's engine caps history changes far below what stepping through messages can reach.
  const history = isNative ? boundedHistory(createWebHashHistory()) : createWebHistory()
  const router = createRouter({ history, routes })
  installGuard(router, hooks)
  return router
}

/** Whether the page's own address leads to the mail page (directly or by a redirect, as "/" does). */
export function opensOnMail(router: Router): boolean {
  const first = router.resolve(router.options.history.location)
  const redirect = first.matched[0]?.redirect
  const target = typeof redirect === 'string' ? router.resolve(redirect) : first
  return target.name === 'mail'
}
