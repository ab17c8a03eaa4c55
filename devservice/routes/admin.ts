// The operators' console: figures, users, one user's detail, pausing mailboxes, the event log, sync errors.
import { badRequest } from '../errors.ts'
import { json, noContent, type Request, type Router } from '../http.ts'
import type { ServiceState } from '../state.ts'

function limitOf(query: URLSearchParams, fallback: number): number {
  const raw = query.get('limit')
  if (raw === null || raw === '') return fallback
  const value = Number(raw)
  if (!Number.isInteger(value) || value < 1 || value > 500) throw badRequest('limit must be a whole number from 1 to 500')
  return value
}

export function adminRoutes(router: Router, state: ServiceState): void {
  const operator = (request: Request) => {
    const { user } = request.auth()
    state.requireAdmin(user)
    return user
  }
  router
    .add('GET', '/admin/overview', (request) => {
      operator(request)
      return json(state.adminOverview())
    })
    .add('GET', '/admin/users', (request) => {
      operator(request)
      const before = request.query.get('before')
      const beforeMs = before ? Date.parse(before) : null
      if (beforeMs !== null && Number.isNaN(beforeMs)) throw badRequest('before must be a timestamp')
      return json(state.adminUsers(request.query.get('q') ?? '', beforeMs, limitOf(request.query, 50)))
    })
    .add('GET', '/admin/users/:id', (request) => {
      operator(request)
      return json(state.adminUser(request.params.id!))
    })
    .add('POST', '/admin/accounts/:id/pause', (request) => {
      state.adminPause(operator(request), request.params.id!, true)
      return noContent()
    })
    .add('POST', '/admin/accounts/:id/resume', (request) => {
      state.adminPause(operator(request), request.params.id!, false)
      return noContent()
    })
    .add('GET', '/admin/events', (request) => {
      operator(request)
      const q = request.query
      return json(state.adminEvents(q.get('type') ?? '', q.get('user') ?? '', q.get('before') ?? '', limitOf(q, 100)))
    })
    .add('GET', '/admin/sync/errors', (request) => {
      operator(request)
      return json(state.adminSyncErrors())
    })
}
