// Test controls for requests and the channel: injected faults, held requests, "settled", the WebSocket's
// refusals and frames, and the remote content server's log.
import { asObject, flag, integer, oneOf, text } from '../contract/body.ts'
import { badRequest, notFound } from '../contract/errors.ts'
import { FAULT_MODES } from './faults.ts'
import { waitUntil } from './held.ts'
import { json, noContent, type Router } from '../contract/http.ts'
import { namedUser, type DevControlsContext } from './dev-context.ts'

/** Long waits end after this much at the latest, so a test that waits in vain fails instead of hanging. */
const WAIT_LIMIT_MS = 30_000

export function devRequestControls(router: Router, context: DevControlsContext): void {
  const { state, realtime, faults, held, remote } = context
  const settled = () => state.pendingWork === 0 && held.size === 0 && context.inFlight() === 0
  const waitMs = (query: URLSearchParams) => Math.min(Number(query.get('timeoutMs') ?? 5000) || 0, WAIT_LIMIT_MS)

  router
    .add('POST', '/faults', async (request) => {
      const body = asObject(await request.json())
      const mode = body.mode === undefined ? 'status' : oneOf(body, 'mode', FAULT_MODES)
      if (body.query !== undefined && (typeof body.query !== 'object' || body.query === null || Array.isArray(body.query))) {
        throw badRequest('query must be an object of parameter values')
      }
      const query = Object.fromEntries(Object.entries((body.query ?? {}) as Record<string, unknown>).map(([k, v]) => [k, String(v)]))
      const fault = faults.add({
        path: text(body, 'path', { max: 1000 }),
        method: body.method === undefined ? '*' : text(body, 'method', { max: 10 }).toUpperCase(),
        remaining: body.count === undefined ? 1 : integer(body, 'count', 1, 10_000),
        mode,
        status: body.status === undefined ? 500 : integer(body, 'status', 400, 599),
        code: text(body, 'code', { optional: true, max: 100 }) ?? 'injected_failure',
        message: text(body, 'message', { optional: true, max: 1000 }) ?? 'Injected failure',
        html: flag(body, 'html', true) ?? false,
        delayMs: body.delayMs === undefined ? (mode === 'delay' ? 1000 : 0) : integer(body, 'delayMs', 0, 600_000),
        query,
        userId: namedUser(state, body)?.id ?? '',
        holdReply: flag(body, 'holdReply', true) ?? false,
      })
      return json(fault, 201)
    })
    .add('GET', '/faults', () => json({ items: faults.all() }))
    .add('DELETE', '/faults', () => {
      faults.clear()
      return noContent()
    })
    // Held requests: list them (optionally waiting until at least `min` are held), then release them.
    .add('GET', '/held', async (request) => {
      const min = Number(request.query.get('min') ?? 0) || 0
      const reached = await waitUntil(() => held.size >= min, waitMs(request.query))
      return json({ items: held.list(), reached })
    })
    .add('POST', '/held/release', async (request) => {
      const body = asObject(await request.json())
      const action = body.action === undefined ? 'apply' : oneOf(body, 'action', ['apply', 'fail'] as const)
      const released = held.release(
        {
          id: body.id === undefined ? undefined : integer(body, 'id', 1, Number.MAX_SAFE_INTEGER),
          faultId: body.faultId === undefined ? undefined : integer(body, 'faultId', 1, Number.MAX_SAFE_INTEGER),
        },
        {
          action,
          status: body.status === undefined ? 500 : integer(body, 'status', 400, 599),
          code: text(body, 'code', { optional: true, max: 100 }) ?? 'injected_failure',
          message: text(body, 'message', { optional: true, max: 1000 }) ?? 'Injected failure',
          network: flag(body, 'network', true) ?? false,
        },
      )
      return json({ released })
    })
    .add('GET', '/settled', async (request) => {
      const wait = request.query.get('wait') === '1'
      const reached = wait ? await waitUntil(settled, waitMs(request.query)) : settled()
      return json({ settled: reached, pendingWork: state.pendingWork, held: held.size, inFlight: context.inFlight() })
    })
    // The channel.
    .add('POST', '/ws/drop', () => json({ dropped: realtime.dropAll() }))
    .add('POST', '/ws/refuse', async (request) => {
      const body = asObject(await request.json())
      const mode = body.mode === undefined ? 'refuse' : oneOf(body, 'mode', ['refuse', 'close'] as const)
      realtime.refuse(mode, body.count === undefined ? 1 : integer(body, 'count', 1, 10_000), body.code === undefined ? 1011 : integer(body, 'code', 1000, 4999))
      return noContent()
    })
    .add('POST', '/ws/ready', async (request) => {
      const body = asObject(await request.json())
      const hold = flag(body, 'hold') as boolean
      return json({ released: realtime.setHoldReady(hold) })
    })
    .add('POST', '/ws/send', async (request) => {
      const body = asObject(await request.json())
      const user = namedUser(state, body)
      if (!user) throw badRequest('Name the user with userId or user')
      let frameText: string
      if (body.raw !== undefined) frameText = text(body, 'raw', { max: 1_000_000 })
      else if (typeof body.frame === 'object' && body.frame !== null) frameText = JSON.stringify(body.frame)
      else throw badRequest('Give a frame (an object) or raw text')
      return json({ sent: realtime.sendTo(user.id, frameText) })
    })
    .add('GET', '/ws', () => json({ connections: realtime.describe(), attempts: realtime.attempts }))
    .add('DELETE', '/ws', () => {
      realtime.resetControls()
      return noContent()
    })
    // The remote content server.
    .add('GET', '/remote', () => {
      if (!remote.origin) throw notFound('Remote content server')
      return json({ origin: remote.origin, hits: remote.hits })
    })
    .add('DELETE', '/remote', () => {
      remote.hits.length = 0
      return noContent()
    })
}
