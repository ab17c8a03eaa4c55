// The operators' console: figures, users, one user's detail, pausing mailboxes, the event log, sync errors.
import { badRequest } from '../errors.ts'
import { json, noContent, type Request, type Router } from '../http.ts'
import type { ContractBackend } from '../backend.ts'

function limitOf(query: URLSearchParams, fallback: number): number {
  const raw = query.get('limit')
  if (raw === null || raw === '') return fallback
  const value = Number(raw)
  if (!Number.isInteger(value) || value < 1 || value > 500) throw badRequest('limit must be a whole number from 1 to 500')
  return value
}

export function adminRoutes(router: Router, backend: ContractBackend): void {
  const operator = async (request: Request) => {
    const { user } = await request.auth()
    await backend.requireAdmin(user)
    return user
  }
  router
    .add('GET', '/admin/overview', async (request) => {
      await operator(request)
      return json(await backend.adminOverview())
    })
    .add('GET', '/admin/users', async (request) => {
      await operator(request)
      const before = request.query.get('before')
      const beforeMs = before ? Date.parse(before) : null
      if (beforeMs !== null && Number.isNaN(beforeMs)) throw badRequest('before must be a timestamp')
      return json(await backend.adminUsers(request.query.get('q') ?? '', beforeMs, limitOf(request.query, 50)))
    })
    .add('GET', '/admin/users/:id', async (request) => {
      await operator(request)
      return json(await backend.adminUser(request.params.id!))
    })
    .add('POST', '/admin/accounts/:id/pause', async (request) => {
      await backend.adminPause(await operator(request), request.params.id!, true)
      return noContent()
    })
    .add('POST', '/admin/accounts/:id/resume', async (request) => {
      await backend.adminPause(await operator(request), request.params.id!, false)
      return noContent()
    })
    .add('GET', '/admin/events', async (request) => {
      await operator(request)
      const q = request.query
      return json(await backend.adminEvents(q.get('type') ?? '', q.get('user') ?? '', q.get('before') ?? '', limitOf(q, 100)))
    })
    .add('GET', '/admin/sync/errors', async (request) => {
      await operator(request)
      return json(await backend.adminSyncErrors())
    })
}
