// The page's router: hash history inside a shell (the embedded start page is one file), ordinary
// path history in a browser.
import { createRouter, createWebHashHistory, createWebHistory, type Router } from 'vue-router'
import { installGuard, type GuardHooks } from './guard'
import { isNative } from './platform/bridge'
import { routes } from './routes'

export function createAppRouter(hooks: GuardHooks = {}): Router {
  const router = createRouter({ history: isNative ? createWebHashHistory() : createWebHistory(), routes })
  installGuard(router, hooks)
  return router
}
