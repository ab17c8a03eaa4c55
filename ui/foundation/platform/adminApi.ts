// The operator console's view of the whole service.
import { api, type ServiceClient } from './serviceClient'
import { path } from './path'
import { queryString } from './query'
import type {
  AdminEventFilter,
  AdminEventListReply,
  AdminOverviewReply,
  AdminSyncErrorsReply,
  AdminUserDetailReply,
  AdminUserListReply,
} from './adminRecords'

export function createAdminApi(client: ServiceClient) {
  return {
    overview: () => client.get<AdminOverviewReply>('/admin/overview'),
    /** `q` and `limit` are always sent; `before` (the `createdAt` of the last user shown) only when given. */
    users: (q = '', before?: string, limit = 50) =>
      client.get<AdminUserListReply>(
        `/admin/users${queryString([['q', q], ['limit', limit], ['before', before]], ['q', 'limit'])}`,
      ),
    user: (id: string) => client.get<AdminUserDetailReply>(path`/admin/users/${id}`),
    pauseAccount: (id: string) => client.post<void>(path`/admin/accounts/${id}/pause`),
    resumeAccount: (id: string) => client.post<void>(path`/admin/accounts/${id}/resume`),
    events: (filter: AdminEventFilter = {}) =>
      client.get<AdminEventListReply>(
        `/admin/events${queryString(
          [['type', filter.type], ['user', filter.user], ['before', filter.before], ['limit', filter.limit ?? 100]],
          ['limit'],
        )}`,
      ),
    syncErrors: () => client.get<AdminSyncErrorsReply>('/admin/sync/errors'),
  }
}

export type AdminApi = ReturnType<typeof createAdminApi>

export const adminApi: AdminApi = createAdminApi(api)
