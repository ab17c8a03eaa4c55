// Push registrations: web push subscriptions and native device tokens.
import { api, type ServiceClient } from './serviceClient'
import type { PushDeviceKind, VapidReply } from './records'

export function createPushApi(client: ServiceClient) {
  return {
    vapid: () => client.get<VapidReply>('/push/vapid'),
    /** Takes the browser's subscription or its standard JSON form; both serialise to the JSON form. */
    subscribe: (subscription: PushSubscription | PushSubscriptionJSON) =>
      client.post<void>('/push/subscribe', { kind: 'webpush', subscription }),
    unsubscribe: (endpoint: string) => client.request<void>('DELETE', '/push/subscribe', { endpoint }),
    registerDevice: (kind: PushDeviceKind, token: string) => client.post<void>('/push/subscribe', { kind, token }),
    unregisterDevice: (kind: PushDeviceKind, token: string) => client.request<void>('DELETE', '/push/subscribe', { kind, token }),
  }
}

export type PushApi = ReturnType<typeof createPushApi>

export const pushApi: PushApi = createPushApi(api)
