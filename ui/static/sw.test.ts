// The service worker's own rules, run against fakes of the worker's surroundings: which requests
// it answers and stores, what a push shows, and where a click leads.
import { readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { runInNewContext } from 'node:vm'
import { describe, expect, test, vi } from 'vitest'

const source = readFileSync(fileURLToPath(new URL('./sw.js', import.meta.url)), 'utf8')
const ORIGIN = 'https://mail.example.org'

type Handler = (event: unknown) => void

class FakeCache {
  entries = new Map<string, Response>()
  async put(key: string | Request, response: Response) {
    this.entries.set(new URL(typeof key === 'string' ? key : key.url, ORIGIN).href, response)
  }
  async match(key: string | Request) {
    return this.entries.get(new URL(typeof key === 'string' ? key : key.url, ORIGIN).href)?.clone()
  }
}

interface FakeClient {
  focused: boolean
  messages: Array<{ type: string; url: string }>
  navigated: string[]
  focus(): Promise<void>
  navigate(url: string): Promise<void>
  postMessage(message: { type: string; url: string }, ports: MessagePort[]): void
}

function client(answers: boolean, focused = false): FakeClient {
  return {
    focused,
    messages: [],
    navigated: [],
    async focus() {},
    async navigate(url) {
      this.navigated.push(url)
    },
    postMessage(message, ports) {
      this.messages.push(message)
      if (answers) ports[0]!.postMessage('accepted')
    },
  }
}

function loadWorker(network: (request: Request) => Promise<Response>, windows: FakeClient[] = []) {
  const handlers = new Map<string, Handler>()
  const caches = new Map<string, FakeCache>()
  const shown: Array<{ title: string; options: Record<string, unknown> }> = []
  const opened: string[] = []
  const cacheStorage = {
    open: async (name: string) => {
      if (!caches.has(name)) caches.set(name, new FakeCache())
      return caches.get(name)!
    },
    keys: async () => [...caches.keys()],
    delete: async (name: string) => caches.delete(name),
    match: async (key: string | Request, options?: { cacheName?: string }) => caches.get(options?.cacheName ?? '')?.match(key),
  }
  const self = {
    location: new URL(`${ORIGIN}/sw.js`),
    addEventListener: (type: string, handler: Handler) => handlers.set(type, handler),
    skipWaiting: async () => undefined,
    registration: { showNotification: async (title: string, options: Record<string, unknown>) => void shown.push({ title, options }) },
    clients: {
      claim: async () => undefined,
      matchAll: async () => windows,
      openWindow: async (url: string) => void opened.push(url),
    },
  }
  runInNewContext(source, {
    self,
    caches: cacheStorage,
    fetch: (input: string | Request) => network(typeof input === 'string' ? new Request(new URL(input, ORIGIN)) : input),
    URL,
    MessageChannel,
    setTimeout: (fn: () => void, ms: number) => setTimeout(fn, ms),
    clearTimeout: (id: ReturnType<typeof setTimeout>) => clearTimeout(id),
    Promise,
    JSON,
  })

  /** Dispatches an extendable event and waits for everything it asked to wait for. */
  async function dispatch(type: string, fields: Record<string, unknown> = {}) {
    const waits: Promise<unknown>[] = []
    let answer: Promise<Response> | undefined
    handlers.get(type)!({
      ...fields,
      waitUntil: (p: Promise<unknown>) => waits.push(p),
      respondWith: (p: Promise<Response>) => (answer = p),
    })
    const response = answer ? await answer.catch((error: unknown) => error) : undefined
    await Promise.all(waits)
    return response
  }

  return { dispatch, caches, shown, opened }
}

const page = (body = '<!doctype html>', type = 'text/html', status = 200) =>
  new Response(body, { status, headers: { 'Content-Type': type } })
// Responses made in a test have no type; the worker checks it as a browser would set it.
const basic = (response: Response): Response => {
  const clone = response.clone.bind(response)
  Object.defineProperty(response, 'clone', { value: () => basic(clone()) })
  return Object.defineProperty(response, 'type', { value: 'basic' })
}
const offline = async (): Promise<Response> => {
  throw new TypeError('Failed to fetch')
}

function request(path: string, init: { method?: string; mode?: string } = {}) {
  const req = new Request(new URL(path, ORIGIN), { method: init.method ?? 'GET' })
  if (init.mode) Object.defineProperty(req, 'mode', { value: init.mode })
  return req
}

describe('requests', () => {
  test.each([
    ['an API read', request('/api/v1/messages')],
    ['an API read when offline', request('/api/v1/me', { mode: 'cors' })],
    ['a write', request('/assets/index-abc.js', { method: 'POST' })],
    ['another origin', new Request('https://cdn.example.com/assets/x.js')],
    ['an ordinary file', request('/manifest.webmanifest')],
  ])('leaves %s alone', async (_name, req) => {
    const worker = loadWorker(async () => basic(page()))
    expect(await worker.dispatch('fetch', { request: req })).toBeUndefined()
  })

  test('a navigation goes to the network and keeps its answer as the start page', async () => {
    const worker = loadWorker(async () => basic(page('<p>fresh</p>')))
    const response = (await worker.dispatch('fetch', { request: request('/mail/inbox', { mode: 'navigate' }) })) as Response
    expect(await response.text()).toBe('<p>fresh</p>')
    expect(await (await worker.caches.get('pelimo-shell-v3')!.match('/'))!.text()).toBe('<p>fresh</p>')
  })

  test.each([
    ['an error page', () => basic(page('<p>oops</p>', 'text/html', 500))],
    ['a JSON document', () => basic(page('{}', 'application/json'))],
    ['an opaque answer', () => page('<p>x</p>')],
  ])('%s is not kept as the start page', async (_name, answer) => {
    const worker = loadWorker(async () => answer())
    await worker.dispatch('fetch', { request: request('/mail', { mode: 'navigate' }) })
    expect(worker.caches.get('pelimo-shell-v3')?.entries.size ?? 0).toBe(0)
  })

  test('offline, any navigation gets the stored start page', async () => {
    let online = true
    const worker = loadWorker(async () => (online ? basic(page('<p>shell</p>')) : offline()))
    await worker.dispatch('fetch', { request: request('/', { mode: 'navigate' }) })
    online = false
    const response = (await worker.dispatch('fetch', { request: request('/mail/inbox/m1', { mode: 'navigate' }) })) as Response
    expect(await response.text()).toBe('<p>shell</p>')
  })

  test('versioned files come from the cache once fetched; failures are not stored', async () => {
    const answers = [basic(page('missing', 'text/plain', 404)), basic(page('code', 'text/javascript'))]
    const network = vi.fn(async () => answers.shift() ?? offline())
    const worker = loadWorker(network)
    const file = () => worker.dispatch('fetch', { request: request('/assets/index-abc.js') }) as Promise<Response>
    expect((await file()).status).toBe(404)
    expect(await (await file()).text()).toBe('code')
    expect(await (await file()).text()).toBe('code')
    expect(network).toHaveBeenCalledTimes(2)
  })

  test('activation drops every other cache', async () => {
    const worker = loadWorker(async () => basic(page()))
    await worker.dispatch('install')
    worker.caches.set('pelimo-shell-v2', new FakeCache())
    await worker.dispatch('activate')
    expect([...worker.caches.keys()]).toEqual(['pelimo-shell-v3'])
    expect([...worker.caches.get('pelimo-shell-v3')!.entries.keys()]).toEqual([
      `${ORIGIN}/`,
      `${ORIGIN}/manifest.webmanifest`,
      `${ORIGIN}/favicon.png?v=20260916-2`,
    ])
  })
})

describe('push', () => {
  const data = (text: string) => ({ text: () => text })

  test.each([
    [
      'a full payload',
      { title: 'Ann', body: 'Lunch?', id: 'm_1', folderId: 'f-2', userId: 'u1' },
      { title: 'Ann', body: 'Lunch?', tag: 'm_1', data: '/mail/f-2/m_1?user=u1' },
    ],
    ['a folder id with a dot', { id: 'm1', folderId: 'INBOX.Work' }, { title: 'Pelimo', body: '', tag: 'm1', data: '/mail/inbox/m1' }],
    ['no id', { title: 'Hi', folderId: 'f1' }, { title: 'Hi', body: '', tag: 'pelimo', data: '/mail' }],
    ['an id with a slash', { id: '../settings' }, { title: 'Pelimo', body: '', tag: '../settings', data: '/mail' }],
    ['a user id off the pattern', { id: 'm1', userId: 'u1&next=x' }, { title: 'Pelimo', body: '', tag: 'm1', data: '/mail/inbox/m1' }],
    ['members of the wrong type', { title: 7, body: ['x'], id: 5 }, { title: 'Pelimo', body: '', tag: 'pelimo', data: '/mail' }],
  ])('%s', async (_name, payload, expected) => {
    const worker = loadWorker(offline)
    await worker.dispatch('push', { data: data(JSON.stringify(payload)) })
    const [{ title, options }] = worker.shown as [{ title: string; options: Record<string, unknown> }]
    expect({ title, body: options.body, tag: options.tag, data: options.data }).toEqual(expected)
    expect(options.icon).toBe('/apple-touch-icon.png?v=20260916-2')
    expect(options.badge).toBe('/notification-badge.png?v=20260916-2')
  })

  test.each(['not json', '42', '[1]'])('the payload %j is shown as text under the product name', async (text) => {
    const worker = loadWorker(offline)
    await worker.dispatch('push', { data: data(text) })
    expect(worker.shown[0]).toMatchObject({ title: 'Pelimo', options: { body: text, tag: 'pelimo', data: '/mail' } })
  })
})

describe('notification clicks', () => {
  const click = (stored: unknown) => ({ notification: { data: stored, close: vi.fn() } })

  test.each([
    ['/mail/f1/m1?user=u1', '/mail/f1/m1?user=u1'],
    [`${ORIGIN}/mail/inbox`, '/mail/inbox'],
    ['https://evil.example/mail/inbox/m1', '/mail'],
    ['//evil.example/mail', '/mail'],
    ['/settings', '/mail'],
    ['/mail/a/b/c', '/mail'],
    ['/mail/in%2Fbox/m1', '/mail'],
    ['/mailbox', '/mail'],
    [undefined, '/mail'],
    [42, '/mail'],
  ])('the stored address %j opens %s in the tab that answers', async (stored, expected) => {
    const tab = client(true)
    const worker = loadWorker(offline, [tab])
    const event = click(stored)
    await worker.dispatch('notificationclick', event)
    expect(event.notification.close).toHaveBeenCalled()
    expect(tab.messages).toEqual([{ type: 'pelimo:open-link', url: expected }])
    expect(tab.navigated).toEqual([])
    expect(worker.opened).toEqual([])
  })

  test('the focused tab is chosen over the first', async () => {
    const first = client(true)
    const focused = client(true, true)
    const worker = loadWorker(offline, [first, focused])
    await worker.dispatch('notificationclick', click('/mail/inbox/m1'))
    expect(first.messages).toEqual([])
    expect(focused.messages).toHaveLength(1)
  })

  test('a tab that does not answer within 1200 ms is navigated', async () => {
    vi.useFakeTimers()
    try {
      const tab = client(false)
      const worker = loadWorker(offline, [tab])
      const done = worker.dispatch('notificationclick', click('/mail/inbox/m1'))
      await vi.advanceTimersByTimeAsync(1199)
      expect(tab.navigated).toEqual([])
      await vi.advanceTimersByTimeAsync(1)
      await done
      expect(tab.navigated).toEqual(['/mail/inbox/m1'])
    } finally {
      vi.useRealTimers()
    }
  })

  test('without a tab a window opens at the address', async () => {
    const worker = loadWorker(offline, [])
    await worker.dispatch('notificationclick', click('/mail/inbox/m1?user=u1'))
    expect(worker.opened).toEqual(['/mail/inbox/m1?user=u1'])
  })
})
