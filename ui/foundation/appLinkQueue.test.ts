// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { FakeBridge, settle } from './platform/fakeBridge'

type Queue = typeof import('./appLinkQueue')

const Empty = { render: () => null }

function makeRouter(): Router {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/mail/:folder?/:message?', component: Empty },
      { path: '/compose', component: Empty },
      { path: '/settings/:tab?', component: Empty },
      { path: '/auth', component: Empty },
      { path: '/:rest(.*)*', component: Empty },
    ],
  })
  // A navigation that fails: the queue must swallow it and go on with the next link.
  router.beforeEach((to) => {
    if (to.path === '/settings/profile') throw new Error('navigation refused')
  })
  router.onError(() => undefined)
  return router
}

/** Records every path the router lands on, in order. */
function visited(router: Router): string[] {
  const paths: string[] = []
  router.afterEach((to, _from, failure) => {
    if (!failure) paths.push(to.fullPath)
  })
  return paths
}

async function loadQueue(bridge?: FakeBridge): Promise<Queue> {
  vi.resetModules()
  if (bridge) window.__PELIMO_BRIDGE__ = bridge
  else delete window.__PELIMO_BRIDGE__
  return import('./appLinkQueue')
}

afterEach(() => {
  delete window.__PELIMO_BRIDGE__
  delete window.__pelimoOpenLink
  delete window.__pelimoPendingLink
  delete window.PelimoAndroid
})

describe('in the desktop shell', () => {
  let bridge: FakeBridge
  let router: Router
  let paths: string[]
  beforeEach(() => {
    bridge = new FakeBridge()
    router = makeRouter()
    paths = visited(router)
  })

  test('launch links open after the first route, with the window raised before each', async () => {
    bridge.answer('plugin:deep-link|get_current', () => ['pelimo://mail/inbox', 'mailto:ann@example.org'])
    const queue = await loadQueue(bridge)
    await queue.initAppLinks(router)
    await settle()
    expect(paths).toEqual([])
    await router.push('/mail')
    await settle()
    expect(paths).toEqual(['/mail', '/mail/inbox', '/compose?to=ann%40example.org'])
    expect(bridge.commands().filter((c) => c === 'show_main_window')).toHaveLength(2)
  })

  test('a delivery that arrives before the launch links are read replaces them', async () => {
    // The launch answer lists the first launch's link; the delivery holds the second launch's.
    bridge.answer('plugin:deep-link|get_current', () => {
      bridge.emit('deep-link://new-url', ['pelimo://mail/second'])
      return ['pelimo://mail/first']
    })
    await router.push('/mail')
    const queue = await loadQueue(bridge)
    await queue.initAppLinks(router)
    await settle()
    expect(paths).toEqual(['/mail', '/mail/second'])
    expect(bridge.commands().filter((c) => c === 'show_main_window')).toHaveLength(1)
  })

  test('every link of a later delivery opens, in order; rejected ones are skipped', async () => {
    await router.push('/mail')
    const queue = await loadQueue(bridge)
    await queue.initAppLinks(router)
    bridge.emit('deep-link://new-url', ['pelimo://mail/f1/m1', 'pelimo://admin', 'https://evil.example/mail', 'pelimo://settings/devices'])
    await settle()
    expect(paths).toEqual(['/mail', '/mail/f1/m1', '/settings/devices'])
  })

  test('a failing navigation does not stop the links behind it', async () => {
    await router.push('/mail')
    const queue = await loadQueue(bridge)
    await queue.initAppLinks(router)
    bridge.emit('deep-link://new-url', ['pelimo://settings/profile', 'pelimo://mail/f2'])
    await settle()
    expect(paths).toEqual(['/mail', '/mail/f2'])
  })

  test('a failing show_main_window does not lose the link', async () => {
    bridge.answer('show_main_window', () => {
      throw new Error('no window')
    })
    await router.push('/mail')
    const queue = await loadQueue(bridge)
    await queue.initAppLinks(router)
    bridge.emit('deep-link://new-url', ['pelimo://mail/f3'])
    await settle()
    expect(paths).toEqual(['/mail', '/mail/f3'])
  })

  test('a notification click takes the waiting link; one clicked before start opens too', async () => {
    const waiting = ['/mail/f1/early']
    bridge.answer('take_notification_link', () => waiting.shift() ?? null)
    await router.push('/mail')
    const queue = await loadQueue(bridge)
    await queue.initAppLinks(router)
    await settle()
    expect(paths).toEqual(['/mail', '/mail/f1/early'])
    waiting.push('/mail/f1/clicked')
    bridge.emit('notification:open', null)
    await settle()
    expect(paths).toEqual(['/mail', '/mail/f1/early', '/mail/f1/clicked'])
    // The start-up take, then one per click.
    expect(bridge.commands().filter((c) => c === 'take_notification_link')).toHaveLength(2)
  })

  test('a click whose link is already gone opens nothing', async () => {
    await router.push('/mail')
    const queue = await loadQueue(bridge)
    await queue.initAppLinks(router)
    bridge.emit('notification:open', null)
    await settle()
    expect(paths).toEqual(['/mail'])
  })

  test('a broken deep-link subscription still lets launch links and notifications through', async () => {
    bridge.answer('plugin:deep-link|get_current', () => ['pelimo://mail/f4'])
    bridge.answer('take_notification_link', () => '/mail/f5')
    const broken = new FakeBridge()
    Object.assign(broken, {
      invoke: bridge.invoke.bind(bridge),
      listen: async (event: string, handler: (payload: unknown) => void) => {
        if (event === 'deep-link://new-url') throw new Error('not allowed')
        return bridge.listen(event, handler)
      },
    })
    await router.push('/mail')
    const queue = await loadQueue(broken)
    await queue.initAppLinks(router)
    await settle()
    expect(paths).toEqual(['/mail', '/mail/f4', '/mail/f5'])
  })
})

describe('window globals and openAppLink', () => {
  test('openAppLink refuses before the queue exists and refuses rejected links after', async () => {
    const router = makeRouter()
    const paths = visited(router)
    const queue = await loadQueue()
    expect(queue.openAppLink('/mail/inbox')).toBe(false)
    await router.push('/mail')
    await queue.initAppLinks(router)
    expect(queue.openAppLink('/welcome')).toBe(false)
    expect(queue.openAppLink(42)).toBe(false)
    expect(queue.openAppLink('/mail/inbox')).toBe(true)
    await settle()
    expect(paths).toEqual(['/mail', '/mail/inbox'])
  })

  test('a pending link left by a shell opens once and is removed; the handler is published', async () => {
    const router = makeRouter()
    const paths = visited(router)
    window.__pelimoPendingLink = 'pelimo://compose?subject=Hi'
    window.PelimoAndroid = { takePendingLink: () => 'pelimo://mail/android' }
    const queue = await loadQueue()
    await queue.initAppLinks(router)
    expect(window.__pelimoPendingLink).toBeUndefined()
    expect(typeof window.__pelimoOpenLink).toBe('function')
    window.__pelimoOpenLink?.('pelimo://settings')
    await router.push('/mail')
    await settle()
    expect(paths).toEqual(['/mail', '/mail/android', '/compose?subject=Hi', '/settings/general'])
  })
})

describe('in a browser', () => {
  let worker: EventTarget
  beforeEach(() => {
    worker = new EventTarget()
    Object.defineProperty(navigator, 'serviceWorker', { value: worker, configurable: true })
  })
  afterEach(() => {
    Reflect.deleteProperty(navigator, 'serviceWorker')
  })

  function workerMessage(data: unknown, port?: { postMessage: (message: unknown) => void }): void {
    worker.dispatchEvent(Object.assign(new Event('message'), { data, ports: port ? [port] : [] }))
  }

  test('a worker message with an app link is acknowledged and opened; others get no answer', async () => {
    const router = makeRouter()
    const paths = visited(router)
    await router.push('/mail')
    const queue = await loadQueue()
    await queue.initAppLinks(router)
    const answers: unknown[] = []
    const port = { postMessage: (message: unknown) => answers.push(message) }
    workerMessage({ type: 'pelimo:open-link', url: 'https://evil.example/mail' }, port)
    workerMessage({ type: 'other', url: '/mail/f1' }, port)
    workerMessage('pelimo:open-link', port)
    expect(answers).toEqual([])
    workerMessage({ type: 'pelimo:open-link', url: '/mail/f1/m9' }, port)
    workerMessage({ type: 'pelimo:open-link', url: '/mail/f2' })
    expect(answers).toEqual(['accepted'])
    await settle()
    expect(paths).toEqual(['/mail', '/mail/f1/m9', '/mail/f2'])
  })
})
