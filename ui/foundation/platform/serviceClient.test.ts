import { afterAll, afterEach, beforeAll, describe, expect, test, vi } from 'vitest'
import { createServiceClient, SERVER_KEY, TOKEN_KEY, UNAUTHORIZED_EVENT, type ServiceClient } from './serviceClient'
import { ServiceError } from './serviceError'
import { MemoryStorage, sendJson, startTestPeer, type TestPeer } from './testPeer'

const DEFAULT = 'https://api.example.test'

function makeClient(options: { storage?: Storage | null; server?: string; token?: string; pageOrigin?: string } = {}) {
  const storage = options.storage === undefined ? new MemoryStorage() : options.storage
  if (options.server !== undefined) storage?.setItem(SERVER_KEY, options.server)
  if (options.token !== undefined) storage?.setItem(TOKEN_KEY, options.token)
  const events = new EventTarget()
  let unauthorized = 0
  events.addEventListener(UNAUTHORIZED_EVENT, () => (unauthorized += 1))
  const client = createServiceClient({
    storage,
    events,
    defaultOrigin: DEFAULT,
    pageOrigin: () => options.pageOrigin ?? 'https://mail.example.test',
  })
  return { client, storage, unauthorizedEvents: () => unauthorized }
}

async function failure(promise: Promise<unknown>): Promise<ServiceError> {
  const error: unknown = await promise.then(
    () => {
      throw new Error('expected the request to fail')
    },
    (caught: unknown) => caught,
  )
  expect(error).toBeInstanceOf(ServiceError)
  return error as ServiceError
}

describe('connection state', () => {
  test('starts from the stored server and token, the empty server included', () => {
    const { client } = makeClient({ server: '', token: 'tok-1' })
    expect(client.server).toBe('')
    expect(client.customServer).toBe(true)
    expect(client.token).toBe('tok-1')
  })

  test('starts from the default origin when nothing is stored', () => {
    const { client } = makeClient()
    expect(client.server).toBe(DEFAULT)
    expect(client.customServer).toBe(false)
    expect(client.token).toBeNull()
  })

  test.each([
    ['https://mail.example.org///', 'https://mail.example.org', 'https://mail.example.org', true],
    [`${DEFAULT}/`, DEFAULT, null, false],
    [DEFAULT, DEFAULT, null, false],
    ['', '', '', true],
    ['http://127.0.0.1:8080', 'http://127.0.0.1:8080', 'http://127.0.0.1:8080', true],
  ])('setServer(%j) keeps %j, stores %j, custom %s', (given, kept, stored, custom) => {
    const { client, storage } = makeClient({ server: 'https://old.example.org' })
    client.setServer(given)
    expect(client.server).toBe(kept)
    expect(storage?.getItem(SERVER_KEY) ?? null).toBe(stored)
    expect(client.customServer).toBe(custom)
  })

  test.each([
    ['another server', 'https://mail.example.org', null],
    ['the page origin', '', null],
    ['the default origin', DEFAULT, null],
    ['the same server with trailing slashes', 'https://old.example.org//', 'kept'],
  ])('switching to %s keeps the token only when the server stays', (_name, origin, expected) => {
    const { client, storage } = makeClient({ server: 'https://old.example.org', token: 'kept' })
    client.setServer(origin)
    expect(client.token).toBe(expected)
    expect(storage?.getItem(TOKEN_KEY) ?? null).toBe(expected)
  })

  test('setToken persists the token and null removes the key', () => {
    const { client, storage } = makeClient()
    client.setToken('abc')
    expect(storage?.getItem(TOKEN_KEY)).toBe('abc')
    client.setToken(null)
    expect(client.token).toBeNull()
    expect(storage?.getItem(TOKEN_KEY)).toBeNull()
  })

  test.each([
    ['failing storage', new MemoryStorage(true)],
    ['no storage', null],
  ])('keeps working in memory with %s', (_name, storage) => {
    const { client } = makeClient({ storage })
    expect(client.server).toBe(DEFAULT)
    expect(client.token).toBeNull()
    client.setServer('https://other.example.org/')
    client.setToken('t')
    expect(client.token).toBe('t')
    expect(client.server).toBe('https://other.example.org')
  })

  test.each([
    ['', '/me', '/api/v1/me'],
    ['https://h.example.org', '/mail/messages?role=inbox&limit=50', 'https://h.example.org/api/v1/mail/messages?role=inbox&limit=50'],
  ])('url with server %j and path %j', (server, path, expected) => {
    expect(makeClient({ server }).client.url(path)).toBe(expected)
  })

  test.each([
    ['', 'https://mail.example.test', 'wss://mail.example.test/api/v1/ws'],
    ['', 'http://localhost:5173', 'ws://localhost:5173/api/v1/ws'],
    ['http://127.0.0.1:8787', 'https://ignored.example', 'ws://127.0.0.1:8787/api/v1/ws'],
    ['https://api.example.org', 'https://ignored.example', 'wss://api.example.org/api/v1/ws'],
  ])('wsUrl with server %j on page %j', (server, pageOrigin, expected) => {
    expect(makeClient({ server, pageOrigin }).client.wsUrl()).toBe(expected)
  })
})

describe('requests over HTTP', () => {
  let peer: TestPeer
  beforeAll(async () => {
    peer = await startTestPeer()
  })
  afterAll(() => peer.close())
  afterEach(() => {
    peer.requests.length = 0
    peer.handle((_req, res) => sendJson(res, 200, {}))
  })

  function clientOnPeer(token?: string): ReturnType<typeof makeClient> & { client: ServiceClient } {
    return makeClient({ server: peer.origin, ...(token === undefined ? {} : { token }) })
  }

  test('sends the bearer token, a JSON body and the caller headers', async () => {
    peer.handle((_req, res) => sendJson(res, 200, { ok: true }))
    const { client } = clientOnPeer('tok')
    const reply = await client.request('PATCH', '/me/settings?x=1', { theme: 'dark' }, {
      headers: { Authorization: 'Basic nope', 'X-Extra': 'yes' },
    })
    expect(reply).toEqual({ ok: true })
    const [seen] = peer.requests
    expect(seen?.method).toBe('PATCH')
    expect(seen?.url).toBe('/api/v1/me/settings?x=1')
    expect(seen?.headers.authorization).toBe('Bearer tok')
    expect(seen?.headers['x-extra']).toBe('yes')
    expect(seen?.headers['content-type']).toBe('application/json')
    expect(JSON.parse(seen?.body ?? '')).toEqual({ theme: 'dark' })
  })

  test('sends no body and no content type when the body is undefined, and no token when none is held', async () => {
    const { client } = clientOnPeer()
    await client.post('/auth/logout')
    const [seen] = peer.requests
    expect(seen?.body).toBe('')
    expect(seen?.headers['content-type']).toBeUndefined()
    expect(seen?.headers.authorization).toBeUndefined()
  })

  test('sends a multipart form as it is, with the boundary the platform chose', async () => {
    const { client } = clientOnPeer('tok')
    const form = new FormData()
    form.append('message', JSON.stringify({ subject: 'Hi' }))
    form.append('files', new Blob(['abc']), 'a.txt')
    await client.post('/mail/send', form)
    const [seen] = peer.requests
    expect(seen?.headers['content-type']).toMatch(/^multipart\/form-data; boundary=/)
    expect(seen?.body).toContain('name="files"; filename="a.txt"')
  })

  test('a 204 reply resolves with nothing without reading the body', async () => {
    peer.handle((_req, res) => {
      res.writeHead(204)
      res.end()
    })
    const readBodies: string[] = []
    const client = createServiceClient({
      storage: null,
      events: new EventTarget(),
      defaultOrigin: peer.origin,
      pageOrigin: () => '',
      fetch: async (input, init) => {
        const reply = await fetch(input, init)
        const text = reply.text.bind(reply)
        reply.text = () => {
          readBodies.push(input)
          return text()
        }
        return reply
      },
    })
    await expect(client.delete('/mail/drafts/d1')).resolves.toBeUndefined()
    expect(readBodies).toEqual([])
  })

  test.each([
    ['an empty 200 body', ''],
    ['a 200 body that is not JSON', '<html>ok</html>'],
  ])('%s resolves with null', async (_name, text) => {
    peer.handle((_req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html' })
      res.end(text)
    })
    await expect(clientOnPeer().client.get('/anything')).resolves.toBeNull()
  })

  test('a 500 HTML error page gives http_error with the status text and null extra', async () => {
    peer.handle((_req, res) => {
      res.writeHead(500, { 'Content-Type': 'text/html' })
      res.end('<html><body>Bad gateway of doom</body></html>')
    })
    const error = await failure(clientOnPeer().client.get('/me'))
    expect(error).toMatchObject({ status: 500, code: 'http_error', message: 'Internal Server Error', extra: null })
  })

  test('a JSON error gives the service code and message with the whole body in extra', async () => {
    const body = { error: { code: 'weak_password', message: 'Use at least 8 characters' }, field: 'password' }
    peer.handle((_req, res) => sendJson(res, 422, body))
    const error = await failure(clientOnPeer().client.post('/auth/signup', { password: 'x' }))
    expect(error).toMatchObject({ status: 422, code: 'weak_password', message: 'Use at least 8 characters' })
    expect(error.extra).toEqual(body)
  })

  test.each([
    ['an error member without a code', { error: { message: 'Slow down' } }, 'http_error', 'Slow down'],
    ['an error that is a plain string', { error: 'nope' }, 'http_error', 'Too Many Requests'],
    ['a non-string code', { error: { code: 42, message: 'x' } }, 'http_error', 'x'],
  ])('%s falls back to http_error', async (_name, body, code, message) => {
    peer.handle((_req, res) => sendJson(res, 429, body))
    const error = await failure(clientOnPeer().client.get('/x'))
    expect(error).toMatchObject({ status: 429, code, message, extra: body })
  })

  test('a 401 while a token is held forgets it before the caller sees the error and announces it once', async () => {
    peer.handle((_req, res) => sendJson(res, 401, { error: { code: 'unauthorized', message: 'Sign in' } }))
    const { client, storage, unauthorizedEvents } = clientOnPeer('stale')
    const error = await failure(client.get('/me'))
    expect(error).toMatchObject({ status: 401, code: 'unauthorized' })
    expect(client.token).toBeNull()
    expect(storage?.getItem(TOKEN_KEY)).toBeNull()
    expect(unauthorizedEvents()).toBe(1)
  })

  test('concurrent 401 replies produce exactly one unauthorized event', async () => {
    peer.handle((_req, res) => setTimeout(() => sendJson(res, 401, { error: { code: 'unauthorized', message: 'x' } }), 20))
    const { client, unauthorizedEvents } = clientOnPeer('stale')
    const results = await Promise.allSettled([client.get('/a'), client.get('/b'), client.get('/c', { timeoutMs: 5000 })])
    expect(results.map((r) => r.status)).toEqual(['rejected', 'rejected', 'rejected'])
    expect(peer.requests.every((r) => r.headers.authorization === 'Bearer stale')).toBe(true)
    expect(unauthorizedEvents()).toBe(1)
  })

  test('a 401 to a request without a token (a sign-in attempt) announces nothing', async () => {
    peer.handle((_req, res) => sendJson(res, 401, { error: { code: 'invalid_credentials', message: 'Wrong' } }))
    const { client, unauthorizedEvents } = clientOnPeer()
    const error = await failure(client.post('/auth/login', { email: 'a@b.c', password: 'p' }, { timeoutMs: 20000 }))
    expect(error.code).toBe('invalid_credentials')
    expect(unauthorizedEvents()).toBe(0)
  })

  test('an anonymous request carries no token, and its 401 leaves the kept token alone', async () => {
    peer.handle((_req, res) => sendJson(res, 401, { error: { code: 'invalid_credentials', message: 'Wrong' } }))
    const { client, storage, unauthorizedEvents } = clientOnPeer('kept')
    const error = await failure(client.post('/auth/login', { email: 'a@b.c', password: 'p' }, { anonymous: true }))
    expect(error.code).toBe('invalid_credentials')
    expect(peer.requests[0]?.headers.authorization).toBeUndefined()
    expect(client.token).toBe('kept')
    expect(storage?.getItem(TOKEN_KEY)).toBe('kept')
    expect(unauthorizedEvents()).toBe(0)
  })

  test('a late 401 to an older token leaves the token of a newer sign-in in place', async () => {
    let answer: () => void = () => undefined
    const arrived = new Promise<void>((resolve) =>
      peer.handle((_req, res) => {
        answer = () => sendJson(res, 401, { error: { code: 'unauthorized', message: 'x' } })
        resolve()
      }),
    )
    const { client, unauthorizedEvents } = clientOnPeer('old')
    const pending = failure(client.get('/mail/folders'))
    await arrived
    client.setToken('new')
    answer()
    expect((await pending).status).toBe(401)
    expect(peer.requests[0]?.headers.authorization).toBe('Bearer old')
    expect(client.token).toBe('new')
    expect(unauthorizedEvents()).toBe(0)
  })

  test('a reply whose headers never come fails with timeout and aborts the exchange', async () => {
    peer.handle(() => undefined)
    const error = await failure(clientOnPeer().client.get('/me', { timeoutMs: 150 }))
    expect(error).toMatchObject({ status: 0, code: 'timeout', message: 'The server did not respond in time' })
    expect('extra' in error).toBe(false)
    await peer.aborted(1)
  })

  test('a body that stalls after the headers fails with timeout: the limit covers reading', async () => {
    peer.handle((_req, res) => {
      res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': '100' })
      res.write('{"user":')
    })
    const started = Date.now()
    const error = await failure(clientOnPeer().client.get('/me', { timeoutMs: 200 }))
    expect(error.code).toBe('timeout')
    expect(Date.now() - started).toBeGreaterThanOrEqual(190)
  })

  test('a reply inside the time limit resolves normally', async () => {
    peer.handle((_req, res) => setTimeout(() => sendJson(res, 200, { late: false }), 30))
    await expect(clientOnPeer().client.get('/me', { timeoutMs: 2000 })).resolves.toEqual({ late: false })
  })

  test.each([
    ['with a time limit', 5000],
    ['without a time limit', undefined],
  ])('a caller abort %s fails with network', async (_name, timeoutMs) => {
    peer.handle(() => undefined)
    const controller = new AbortController()
    const pending = clientOnPeer().client.get('/me', { signal: controller.signal, timeoutMs })
    setTimeout(() => controller.abort(), 50)
    const error = await failure(pending)
    expect(error).toMatchObject({ status: 0, code: 'network', message: 'network error' })
  })

  test('an already aborted caller signal fails at once without reaching the service', async () => {
    const controller = new AbortController()
    controller.abort()
    const error = await failure(clientOnPeer().client.get('/me', { signal: controller.signal, timeoutMs: 5000 }))
    expect(error.code).toBe('network')
    expect(peer.requests).toEqual([])
  })

  test('a refused connection fails with network', async () => {
    const closed = await startTestPeer()
    await closed.close()
    const error = await failure(makeClient({ server: closed.origin }).client.get('/me', { timeoutMs: 2000 }))
    expect(error).toMatchObject({ status: 0, code: 'network' })
  })
})

describe('downloads', () => {
  let peer: TestPeer
  beforeAll(async () => {
    peer = await startTestPeer()
  })
  afterAll(() => peer.close())

  test('resolves with the bytes, sending only the token', async () => {
    peer.handle((_req, res) => {
      res.writeHead(200, { 'Content-Type': 'application/pdf' })
      res.end(Buffer.from([1, 2, 3, 250]))
    })
    const { client } = makeClient({ server: peer.origin, token: 'tok' })
    const blob = await client.blob('/mail/messages/m1/parts/2')
    expect([...new Uint8Array(await blob.arrayBuffer())]).toEqual([1, 2, 3, 250])
    const seen = peer.requests.at(-1)
    expect(seen?.method).toBe('GET')
    expect(seen?.headers.authorization).toBe('Bearer tok')
    expect(seen?.headers['content-type']).toBeUndefined()
  })

  test.each([404, 401])('a %i reply fails with download_failed and keeps the token', async (status) => {
    peer.handle((_req, res) => sendJson(res, status, { error: { code: 'not_found', message: 'gone' } }))
    const { client, storage, unauthorizedEvents } = makeClient({ server: peer.origin, token: 'tok' })
    const error = await failure(client.blob('/mail/messages/m1/parts/9'))
    expect(error).toMatchObject({ status, code: 'download_failed' })
    expect(error.message).toBe(status === 404 ? 'Not Found' : 'Unauthorized')
    expect(client.token).toBe('tok')
    expect(storage?.getItem(TOKEN_KEY)).toBe('tok')
    expect(unauthorizedEvents()).toBe(0)
  })

  test('a transport failure reaches the caller unchanged', async () => {
    const closed = await startTestPeer()
    await closed.close()
    const error: unknown = await makeClient({ server: closed.origin }).client.blob('/x').catch((e: unknown) => e)
    expect(error).toBeInstanceOf(TypeError)
    expect(error).not.toBeInstanceOf(ServiceError)
  })
})

describe('the page client', () => {
  afterEach(() => {
    vi.unstubAllGlobals()
    vi.unstubAllEnvs()
    vi.resetModules()
  })

  test('reads token and server from local storage once, when it loads', async () => {
    const storage = new MemoryStorage()
    storage.setItem(TOKEN_KEY, 'stored-token')
    storage.setItem(SERVER_KEY, 'https://self-hosted.example.org')
    vi.stubGlobal('localStorage', storage)
    vi.resetModules()
    const { api } = await import('./serviceClient')
    storage.setItem(TOKEN_KEY, 'changed-later')
    expect(api.token).toBe('stored-token')
    expect(api.server).toBe('https://self-hosted.example.org')
    api.setToken(null)
    expect(storage.getItem(TOKEN_KEY)).toBeNull()
  })

  test.each([
    ['http://127.0.0.1:47801//', 'http://127.0.0.1:47801'],
    ['', 'https://api.pelimo.app'],
  ])('the default origin built from %j is %j', async (configured, expected) => {
    vi.stubEnv('VITE_PELIMO_SERVICE_ORIGIN', configured)
    vi.resetModules()
    const { DEFAULT_SERVICE_ORIGIN } = await import('./serviceOrigin')
    expect(DEFAULT_SERVICE_ORIGIN).toBe(expected)
  })
})
