import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest'

const { api } = await import('./platform/serviceClient')
const { sendJson, startTestPeer } = await import('./platform/testPeer')
const webPush = await import('./webPush')
type TestPeer = Awaited<ReturnType<typeof startTestPeer>>

const VAPID_KEY = 'BAEC-_8' // bytes 4, 1, 2, 251, 255

/** A browser's push manager and worker registration, recording what the UI asks of them. */
function fakeBrowser(permission: NotificationPermission, answer: NotificationPermission = permission) {
  const calls: string[] = []
  let subscription: { endpoint: string; toJSON: () => unknown; unsubscribe: () => Promise<boolean> } | null = null
  const subscribeOptions: Array<{ userVisibleOnly?: boolean; applicationServerKey?: Uint8Array }> = []
  const makeSubscription = () => ({
    endpoint: 'https://push.example.net/send/abc',
    toJSON: () => ({ endpoint: 'https://push.example.net/send/abc', keys: { p256dh: 'p', auth: 'a' } }),
    unsubscribe: async () => {
      calls.push('browser-unsubscribe')
      subscription = null
      return true
    },
  })
  const registration = {
    pushManager: {
      getSubscription: async () => subscription,
      subscribe: async (options: (typeof subscribeOptions)[number]) => {
        calls.push('browser-subscribe')
        subscribeOptions.push(options)
        subscription = makeSubscription()
        return subscription
      },
    },
  }
  const notification = {
    permission,
    requestPermission: vi.fn(async () => {
      calls.push('permission-asked')
      return answer
    }),
  }
  vi.stubGlobal('navigator', {
    userAgent: 'Mozilla/5.0 (X11; Linux x86_64) Chrome/130',
    serviceWorker: { getRegistration: async () => registration, register: async () => registration },
  })
  vi.stubGlobal('window', { PushManager: class {}, Notification: notification })
  vi.stubGlobal('Notification', notification)
  return {
    calls,
    subscribeOptions,
    subscribed: () => subscription !== null,
    preSubscribe: () => (subscription = makeSubscription()),
  }
}

let peer: TestPeer

beforeAll(async () => {
  peer = await startTestPeer()
})
afterAll(() => peer.close())

beforeEach(() => {
  api.setServer(peer.origin)
  api.setToken('token-1')
  peer.requests.length = 0
  peer.handle((req, res) => {
    if (req.url?.endsWith('/push/vapid')) return sendJson(res, 200, { publicKey: VAPID_KEY })
    res.writeHead(204).end()
  })
})
afterEach(() => vi.unstubAllGlobals())

const serviceCalls = () => peer.requests.map((r) => `${r.method} ${r.url.replace(/^\/api\/v1/, '')}`)

describe('base64UrlToBytes', () => {
  test.each([
    ['AQID', [1, 2, 3]],
    ['AQI', [1, 2]],
    ['AQ', [1]],
    ['-_8', [251, 255]],
    ['-_8=', [251, 255]],
  ])('%s decodes to %j', (text, bytes) => {
    expect([...webPush.base64UrlToBytes(text)]).toEqual(bytes)
  })
})

describe('enableWebPush', () => {
  test('asks for permission, subscribes with the service key and sends the standard form', async () => {
    const browser = fakeBrowser('default', 'granted')
    expect(await webPush.enableWebPush()).toBe(true)
    expect(browser.calls).toEqual(['permission-asked', 'browser-subscribe'])
    expect(browser.subscribeOptions[0]!.userVisibleOnly).toBe(true)
    expect([...browser.subscribeOptions[0]!.applicationServerKey!]).toEqual([4, 1, 2, 251, 255])
    expect(serviceCalls()).toEqual(['GET /push/vapid', 'POST /push/subscribe'])
    expect(JSON.parse(peer.requests[1]!.body)).toEqual({
      kind: 'webpush',
      subscription: { endpoint: 'https://push.example.net/send/abc', keys: { p256dh: 'p', auth: 'a' } },
    })
  })

  test.each(['denied', 'default'] as const)('a %s answer gives false without contacting the service', async (answer) => {
    const browser = fakeBrowser('default', answer)
    expect(await webPush.enableWebPush()).toBe(false)
    expect(browser.calls).toEqual(['permission-asked'])
    expect(peer.requests).toEqual([])
  })

  test('reuses an existing subscription', async () => {
    const browser = fakeBrowser('granted')
    browser.preSubscribe()
    expect(await webPush.enableWebPush()).toBe(true)
    expect(browser.calls).toEqual([])
    expect(serviceCalls()).toEqual(['GET /push/vapid', 'POST /push/subscribe'])
  })

  test('a refused subscription at the service gives false', async () => {
    fakeBrowser('granted')
    peer.handle((req, res) => {
      if (req.url?.endsWith('/push/vapid')) return sendJson(res, 200, { publicKey: VAPID_KEY })
      sendJson(res, 400, { error: { code: 'invalid_request', message: 'bad subscription' } })
    })
    expect(await webPush.enableWebPush()).toBe(false)
  })

  test('without push support gives false and touches nothing', async () => {
    vi.stubGlobal('navigator', { userAgent: 'x' })
    vi.stubGlobal('window', {})
    expect(webPush.pushSupported()).toBe(false)
    expect(await webPush.enableWebPush()).toBe(false)
    expect(await webPush.webPushEnabled()).toBe(false)
    expect(peer.requests).toEqual([])
  })
})

describe('disableWebPush', () => {
  test('withdraws at the service first, then in the browser', async () => {
    const browser = fakeBrowser('granted')
    browser.preSubscribe()
    expect(await webPush.webPushEnabled()).toBe(true)
    await webPush.disableWebPush()
    expect(serviceCalls()).toEqual(['DELETE /push/subscribe'])
    expect(JSON.parse(peer.requests[0]!.body)).toEqual({ endpoint: 'https://push.example.net/send/abc' })
    expect(browser.calls).toEqual(['browser-unsubscribe'])
    expect(await webPush.webPushEnabled()).toBe(false)
  })

  test('still cancels the browser subscription when the service refuses', async () => {
    const browser = fakeBrowser('granted')
    browser.preSubscribe()
    peer.handle((_req, res) => sendJson(res, 500, { error: { code: 'internal', message: 'down' } }))
    await webPush.disableWebPush()
    expect(browser.subscribed()).toBe(false)
  })

  test('does nothing without a subscription', async () => {
    fakeBrowser('granted')
    await webPush.disableWebPush()
    expect(peer.requests).toEqual([])
  })
})

describe('mobile push', () => {
  async function androidShell() {
    vi.resetModules()
    vi.stubGlobal('navigator', { userAgent: 'Mozilla/5.0 (Linux; Android 14) Mobile' })
    const shellWindow: Record<string, unknown> = {
      __PELIMO_BRIDGE__: { invoke: async () => null, listen: async () => () => undefined },
    }
    vi.stubGlobal('window', shellWindow)
    const client = await import('./platform/serviceClient')
    client.api.setServer(peer.origin)
    client.api.setToken('token-1')
    const module = await import('./webPush')
    return { module, shellWindow }
  }

  test('registers a token once per session and again for the next session', async () => {
    const { module, shellWindow } = await androidShell()
    shellWindow.__pelimoPush = 'device-token'
    module.initMobilePush('s1')
    await vi.waitFor(() => expect(peer.requests).toHaveLength(1), { timeout: 10_000 })
    // The shell hands the same token again: nothing new to register.
    ;(shellWindow.__pelimoPushToken as (t: string) => void)('device-token')
    module.initMobilePush('s1')
    module.initMobilePush('s2')
    await vi.waitFor(() => expect(peer.requests).toHaveLength(2), { timeout: 10_000 })
    expect(peer.requests.map((r) => JSON.parse(r.body))).toEqual([
      { kind: 'fcm', token: 'device-token' },
      { kind: 'fcm', token: 'device-token' },
    ])
    await module.disableMobilePush()
    expect(peer.requests.at(-1)).toMatchObject({ method: 'DELETE' })
    expect(JSON.parse(peer.requests.at(-1)!.body)).toEqual({ kind: 'fcm', token: 'device-token' })
    module.initMobilePush('')
    expect(shellWindow.__pelimoPushToken).toBeUndefined()
  })

  test('a token handed again while its registration is on its way is registered once', async () => {
    let release = () => {}
    const held = new Promise<void>((done) => (release = done))
    peer.handle(async (_req, res) => {
      await held
      res.writeHead(204).end()
    })
    const { module, shellWindow } = await androidShell()
    shellWindow.__pelimoPush = 'device-token'
    module.initMobilePush('s1')
    await vi.waitFor(() => expect(peer.requests).toHaveLength(1), { timeout: 10_000 })
    ;(shellWindow.__pelimoPushToken as (t: string) => void)('device-token')
    module.initMobilePush('s1')
    release()
    await vi.waitFor(async () => {
      // Registered: a sign-out now withdraws the token, so the DELETE is the next request.
      await module.disableMobilePush()
      expect(peer.requests.at(-1)).toMatchObject({ method: 'DELETE' })
    }, { timeout: 10_000 })
    expect(peer.requests.map((r) => r.method)).toEqual(['POST', 'DELETE'])
  })

  test('does nothing in a browser', async () => {
    fakeBrowser('granted')
    webPush.initMobilePush('s1')
    await webPush.disableMobilePush()
    expect(peer.requests).toEqual([])
  })
})
