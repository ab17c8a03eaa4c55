// Every /api/v1 route over one backend, added to the router that serves /api/v1.
import type { ContractBackend } from '../backend.ts'
import type { Router } from '../http.ts'
import { accountRoutes } from './accounts.ts'
import { adminRoutes } from './admin.ts'
import { authRoutes } from './auth.ts'
import { mailRoutes } from './mail.ts'
import { pushRoutes } from './push.ts'

export interface ApiOptions {
  /** the VAPID application server key (an uncompressed P-256 point, base64url) web push subscribes with */
  vapidPublicKey: string
}

export function apiRoutes(router: Router, backend: ContractBackend, options: ApiOptions): Router {
  authRoutes(router, backend)
  accountRoutes(router, backend)
  mailRoutes(router, backend)
  adminRoutes(router, backend)
  pushRoutes(router, backend, options.vapidPublicKey)
  return router
}
