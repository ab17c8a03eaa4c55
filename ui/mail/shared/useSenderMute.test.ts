import { createPinia, setActivePinia } from 'pinia'
import { afterAll, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest'
import { ref } from 'vue'

// The service client reads local storage once, when it loads: give it one first.
await vi.hoisted(async () => {
  const { MemoryStorage } = await import('@/foundation/platform/testPeer')
  ;(globalThis as { localStorage?: Storage }).localStorage = new MemoryStorage()
})

const { useAuthStore } = await import('@/foundation/auth')
const { useUiStore } = await import('@/foundation/ui')
const { api } = await import('@/foundation/platform/serviceClient')
const { sendJson, startTestPeer } = await import('@/foundation/platform/testPeer')
const { useSenderMute } = await import('./useSenderMute')

let peer: Awaited<ReturnType<typeof startTestPeer>>

beforeAll(async () => {
  peer = await startTestPeer()
  api.setServer(peer.origin)
  api.setToken('t1')
})
afterAll(() => peer.close())

beforeEach(() => {
  setActivePinia(createPinia())
  peer.requests.length = 0
  const auth = useAuthStore()
  auth.user = { id: 'u1', email: 'me@example.com', displayName: '', emailVerified: true, isAdmin: false, settings: {} }
  auth.applySettings({ mutedSenders: [] })
})

/** A peer that keeps the muted list and answers each change after `release` is called. */
function mutedSendersPeer() {
  const muted = new Set<string>()
  const waiting: (() => void)[] = []
  peer.handle((_req, res, recorded) => {
    const { email, muted: on } = JSON.parse(recorded.body) as { email: string; muted: boolean }
    waiting.push(() => {
      if (on) muted.add(email)
      else muted.delete(email)
      sendJson(res, 200, { mutedSenders: [...muted] })
    })
  })
  return { releaseAll: () => waiting.splice(0).forEach((answer) => answer()) }
}

describe('sender mute toggle', () => {
  test('two quick presses send one request; the state and the toast follow the reply', async () => {
    const service = mutedSendersPeer()
    const mute = useSenderMute(' Ann@Example.com ')
    expect(mute.muted.value).toBe(false)
    const first = mute.toggle()
    await vi.waitFor(() => expect(peer.requests).toHaveLength(1))
    expect(mute.busy.value).toBe(true)
    await mute.toggle()
    service.releaseAll()
    await first
    expect(peer.requests).toHaveLength(1)
    expect(JSON.parse(peer.requests[0]!.body)).toEqual({ email: 'ann@example.com', muted: true })
    expect(mute.muted.value).toBe(true)
    expect(mute.busy.value).toBe(false)
    expect(useUiStore().toasts.map((toast) => [toast.kind, toast.text])).toEqual([['info', 'Notifications muted for Ann@Example.com']])
  })

  test('the address can change under it, and an empty address does nothing', async () => {
    const service = mutedSendersPeer()
    const address = ref('')
    const mute = useSenderMute(address)
    await mute.toggle()
    expect(peer.requests).toHaveLength(0)

    useAuthStore().applySettings({ mutedSenders: ['bob@example.com'] })
    address.value = 'BOB@example.com'
    expect(mute.muted.value).toBe(true)
    const done = mute.toggle()
    await vi.waitFor(() => expect(peer.requests).toHaveLength(1))
    service.releaseAll()
    await done
    expect(JSON.parse(peer.requests[0]!.body)).toEqual({ email: 'bob@example.com', muted: false })
    expect(useUiStore().toasts.at(-1)?.text).toBe('Notifications enabled for BOB@example.com')
  })

  test('a refusal is shown as an error and changes nothing', async () => {
    peer.handle((_req, res) => sendJson(res, 503, { error: { code: 'unavailable', message: 'Try again later' } }))
    const mute = useSenderMute('ann@example.com')
    await mute.toggle()
    expect(mute.muted.value).toBe(false)
    expect(useUiStore().toasts.map((toast) => [toast.kind, toast.text])).toEqual([['error', 'Try again later']])
  })
})
