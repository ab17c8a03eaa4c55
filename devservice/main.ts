// Local stand-in for the Pelimo service: the API under /api/v1, the WebSocket, the built UI at its own
// origin, and (for development and tests only) the controls under /__dev/.
import { generateKeyPairSync } from 'node:crypto'
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http'
import { resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { readSettings, type ServiceSettings } from './config.ts'
import { devControls } from './dev-controls.ts'
import { Faults, type Fault } from './faults.ts'
import { HeldRequests } from './held.ts'
import { RemoteContent } from './remote.ts'
import {
  allowedOrigin,
  corsHeaders,
  errorReply,
  json,
  replyBytes,
  replyHeaders,
  Request,
  Router,
  send,
  type Reply,
} from '../contract/http.ts'
import { startDemoMail } from './demo-mail.ts'
import { requestFrames, withRequestFrames, type RequestFrames } from '../contract/realtime.ts'
import { apiRoutes } from '../contract/routes/index.ts'
import { oauthConsentRoutes } from './oauth-consent.ts'
import { StandInRealtime } from './realtime.ts'
import { ADMIN_EMAIL, DEMO_EMAIL, seedState } from './seed.ts'
import { ServiceState } from './state.ts'
import { serveUi } from './ui-files.ts'

export interface RunningService {
  url: string
  /** the remote content server's origin ('' without the test controls) */
  remoteOrigin: string
  state: ServiceState
  close: () => Promise<void>
}

/** The VAPID application server key: an uncompressed P-256 point, base64url. */
function vapidPublicKey(): string {
  const { publicKey } = generateKeyPairSync('ec', { namedCurve: 'prime256v1' })
  const jwk = publicKey.export({ format: 'jwk' })
  return Buffer.concat([Buffer.from([4]), Buffer.from(jwk.x!, 'base64url'), Buffer.from(jwk.y!, 'base64url')]).toString('base64url')
}

export async function startService(overrides: Partial<ServiceSettings> = {}): Promise<RunningService> {
  const settings = { ...readSettings(), ...overrides }
  const state = new ServiceState({
    origin: settings.publicOrigin,
    emailVerification: settings.emailVerification,
    verificationCooldownMs: settings.verificationCooldownSeconds * 1000,
    syncDelayMs: settings.syncDelayMs,
  })
  const seed = () => seedState(state, { seed: settings.seed, size: settings.size, demoPassword: settings.demoPassword })
  await seed()
  const realtime = new StandInRealtime(state)
  const faults = new Faults()
  const stopDemoMail = settings.demoMailSeconds > 0 ? startDemoMail(state, settings.demoMailSeconds) : () => {}

  const api = apiRoutes(new Router(), state, { vapidPublicKey: vapidPublicKey() })
  oauthConsentRoutes(api, state)
  /** Replies that never end (faults "timeout" and "stall"), cut when the service closes. */
  const held = new Set<ServerResponse>()
  const heldRequests = new HeldRequests()
  /** API requests being carried out (not held): the service is settled when none is left. */
  let inFlight = 0
  const remote = new RemoteContent()
  if (settings.devControls) await remote.start(settings.remoteHost)
  /** Held requests that are let go when the service resets or closes: their connections drop. */
  const dropHeld = () => heldRequests.release({}, { action: 'fail', status: 503, code: 'reset', message: 'The service was reset', network: true })

  const dev = settings.devControls
    ? devControls({
        state,
        realtime,
        faults,
        held: heldRequests,
        inFlight: () => inFlight,
        remote,
        reseed: async () => {
          state.clear()
          faults.clear()
          dropHeld()
          realtime.resetControls()
          realtime.dropAll()
          remote.hits.length = 0
          await seed()
        },
      })
    : null

  async function route(router: Router, req: IncomingMessage, url: URL, path: string): Promise<Reply> {
    const found = router.match(req.method ?? 'GET', path)
    if (found === null) return json({ error: { code: 'not_found', message: `No such operation: ${req.method} ${path}` } }, 404)
    if (found === 'method') return json({ error: { code: 'method_not_allowed', message: `${req.method} is not allowed on ${path}` } }, 405)
    try {
      return await found.handler(new Request(req, url, path, found.params, state))
    } catch (error) {
      return errorReply(error)
    }
  }

  /** Sends a reply as an injected fault says: after a delay, or with a body that never ends. */
  async function sendFaulty(res: ServerResponse, reply: Reply, fault: Fault, cors: Record<string, string>): Promise<void> {
    if (fault.mode === 'delay') {
      await new Promise((done) => setTimeout(done, fault.delayMs))
      if (!res.destroyed) send(res, { ...reply, headers: { ...cors, ...reply.headers } })
      return
    }
    const bytes = replyBytes(reply)
    res.writeHead(reply.status === 204 ? 200 : reply.status, { ...replyHeaders(reply), ...cors })
    res.write(bytes.subarray(0, Math.max(1, bytes.length >> 1)))
    held.add(res)
  }

  /** The user a request is signed in as, for faults scoped to one user. */
  function requestUser(req: IncomingMessage): string | undefined {
    const match = /^Bearer\s+(\S+)$/i.exec(req.headers.authorization ?? '')
    return match ? state.tokenUser(match[1]!)?.id : undefined
  }

  function sendError(res: ServerResponse, fault: Pick<Fault, 'status' | 'code' | 'message' | 'html'>, cors: Record<string, string>): void {
    const reply: Reply = fault.html
      ? { status: fault.status, raw: `<html><body><h1>${fault.status}</h1></body></html>`, headers: { 'Content-Type': 'text/html' } }
      : json({ error: { code: fault.code, message: fault.message } }, fault.status)
    send(res, { ...reply, headers: { ...cors, ...reply.headers } })
  }

  async function handleApi(req: IncomingMessage, res: ServerResponse, url: URL, cors: Record<string, string>): Promise<void> {
    const fault = faults.take({ method: req.method ?? 'GET', pathname: url.pathname, query: url.searchParams, userId: () => requestUser(req) })
    if (fault?.mode === 'reset') {
      // The connection drops before any answer, as when the network fails.
      req.socket.destroy()
      return
    }
    if (fault?.mode === 'timeout') {
      held.add(res)
      res.on('close', () => held.delete(res))
      return
    }
    const holdHere = () =>
      heldRequests.hold(
        { faultId: fault!.id, method: req.method ?? 'GET', path: url.pathname, query: Object.fromEntries(url.searchParams), userId: requestUser(req) ?? '', replyOnly: fault!.holdReply },
        (listener) => res.once('close', listener),
      )
    if (fault?.mode === 'hold' && fault.holdReply) {
      // Done at once, its frames sent at once; only the reply waits for the release.
      const frames: RequestFrames = { waiting: [], sent: true }
      const reply = await requestFrames.run(frames, () => route(api, req, url, url.pathname.slice('/api/v1'.length) || '/'))
      const outcome = await holdHere()
      if (!outcome) return
      if (outcome.action === 'apply') send(res, { ...reply, headers: { ...cors, ...reply.headers } })
      else if (outcome.network) req.socket.destroy()
      else sendError(res, { ...outcome, html: false }, cors)
      return
    }
    if (fault?.mode === 'hold') {
      const outcome = await holdHere()
      if (!outcome) return
      if (outcome.action === 'fail') {
        if (outcome.network) req.socket.destroy()
        else sendError(res, { ...outcome, html: false }, cors)
        return
      }
    }
    inFlight++
    res.once('close', () => inFlight--)
    if (fault?.mode === 'status') {
      if (fault.delayMs > 0) await new Promise((done) => setTimeout(done, fault.delayMs))
      if (!res.destroyed) sendError(res, fault, cors)
      return
    }
    const { result: reply, flush } = await withRequestFrames(res, () => route(api, req, url, url.pathname.slice('/api/v1'.length) || '/'))
    if (fault?.mode === 'stall' || fault?.mode === 'delay') {
      // A body that never ends must not hold the change's frames back for ever.
      if (fault.mode === 'stall') setImmediate(flush)
      await sendFaulty(res, reply, fault, cors)
    } else {
      send(res, { ...reply, headers: { ...cors, ...reply.headers } })
    }
  }

  const server = createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://localhost')
    const cors = corsHeaders(allowedOrigin(req.headers.origin, settings.allowedOrigins))
    const isApi = url.pathname === '/api/v1' || url.pathname.startsWith('/api/v1/')
    const isDev = url.pathname.startsWith('/__dev/')
    if ((isApi || isDev) && req.method === 'OPTIONS') {
      res.writeHead(204, cors)
      res.end()
      return
    }
    if (isApi) {
      void handleApi(req, res, url, cors).catch((error) => send(res, errorReply(error)))
      return
    }
    if (isDev) {
      if (!dev) {
        send(res, json({ error: { code: 'not_found', message: 'Test controls are off' } }, 404))
        return
      }
      void route(dev, req, url, url.pathname.slice('/__dev'.length)).then((reply) => send(res, { ...reply, headers: { ...cors, ...reply.headers } }))
      return
    }
    void serveUi(res, settings.uiDir, url.pathname)
  })

  server.on('upgrade', (req, socket, head) => {
    const url = new URL(req.url ?? '/', 'http://localhost')
    const origin = req.headers.origin
    // Browsers always send an Origin; other pages may not open a channel to the service.
    if (url.pathname !== '/api/v1/ws' || (origin !== undefined && !allowedOrigin(origin, settings.allowedOrigins))) {
      socket.end('HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n')
      return
    }
    realtime.upgrade(req, socket, head)
  })

  await new Promise<void>((resolvePromise, reject) => {
    server.once('error', reject)
    server.listen(settings.port, settings.host, () => resolvePromise())
  })
  const address = server.address()
  const port = typeof address === 'object' && address ? address.port : settings.port
  // A wildcard address is not somewhere a browser can go: links and the printed address use loopback.
  const reachable = settings.host === '0.0.0.0' ? '127.0.0.1' : settings.host === '::' ? '::1' : settings.host
  const host = reachable.includes(':') ? `[${reachable}]` : reachable
  const url = `http://${host}:${port}`
  state.options.origin = settings.publicOrigin || url

  return {
    url,
    remoteOrigin: remote.origin,
    state,
    close: async () => {
      stopDemoMail()
      state.dispose()
      dropHeld()
      await remote.close()
      realtime.close()
      for (const res of held) res.destroy()
      server.closeAllConnections()
      await new Promise<void>((done) => server.close(() => done()))
    },
  }
}

const isMain = process.argv[1] !== undefined && resolve(process.argv[1]) === fileURLToPath(import.meta.url)
if (isMain) {
  const settings = readSettings()
  const started = Date.now()
  const service = await startService(settings)
  const mailCount = service.state.messages.size
  console.log(`Pelimo local service: ${service.url} (${mailCount} messages, ready in ${Date.now() - started} ms)`)
  console.log(`Demo sign-in: ${DEMO_EMAIL} or the operator ${ADMIN_EMAIL}, password "${settings.demoPassword}"`)
  if (settings.devControls) console.log(`Test controls are on under /__dev/ (remote content at ${service.remoteOrigin})`)
  const stop = () => void service.close().then(() => process.exit(0))
  process.once('SIGINT', stop)
  process.once('SIGTERM', stop)
  // A test run hands the service the write end of a pipe as its input: when the run's process ends
  // in any way (killed at a time limit included), the pipe closes and the service goes with it
  // instead of holding the port against the next run.
  if (process.env.PELIMO_EXIT_WITH_INPUT === '1') {
    process.stdin.once('end', stop)
    process.stdin.once('error', stop)
    process.stdin.resume()
  }
}
