// Small HTTP plumbing: routes by method and path pattern, request bodies, replies, CORS.
import type { IncomingMessage, ServerResponse } from 'node:http'
import { ApiError, badRequest, unauthorized } from './errors.ts'
import type { ContractBackend, SignedIn } from './backend.ts'

export interface Reply {
  status: number
  /** serialised as JSON unless `raw` is given */
  body?: unknown
  raw?: Buffer | string
  headers?: Record<string, string>
}

export const json = (body: unknown, status = 200): Reply => ({ status, body })
export const noContent = (): Reply => ({ status: 204 })

/** Every other JSON body. */
export const JSON_LIMIT = 1024 * 1024
/** The largest text and HTML a draft or a message may hold, in characters. */
export const BODY_TEXT_MAX = 2_000_000
export const BODY_HTML_MAX = 4_000_000
/** A draft or message at that size: each character takes at most 6 bytes of JSON (a \u escape), plus
 * recipients, subject and the rest. */
export const MESSAGE_JSON_LIMIT = 6 * (BODY_TEXT_MAX + BODY_HTML_MAX) + JSON_LIMIT
/** The files attached to one message or draft, together. */
export const ATTACHMENTS_MAX_BYTES = 30 * 1024 * 1024
/** The message as JSON text and up to 30 MB of attached files. */
export const MULTIPART_LIMIT = MESSAGE_JSON_LIMIT + ATTACHMENTS_MAX_BYTES

export class Request {
  private bodyBuffer: Promise<Buffer> | null = null
  private signedIn: Promise<SignedIn | null> | null = null

  constructor(
    readonly raw: IncomingMessage,
    readonly url: URL,
    readonly path: string,
    readonly params: Record<string, string>,
    private readonly backend: ContractBackend,
  ) {}

  get method(): string {
    return this.raw.method ?? 'GET'
  }

  get query(): URLSearchParams {
    return this.url.searchParams
  }

  get contentType(): string {
    return (this.raw.headers['content-type'] ?? '').toLowerCase()
  }

  /** The Content-Type header as sent: a multipart boundary is case-sensitive. */
  get contentTypeHeader(): string {
    return this.raw.headers['content-type'] ?? ''
  }

  bytes(limit = JSON_LIMIT): Promise<Buffer> {
    this.bodyBuffer ??= new Promise((resolve, reject) => {
      const chunks: Buffer[] = []
      let size = 0
      this.raw.on('data', (chunk: Buffer) => {
        size += chunk.length
        if (size > limit) {
          reject(new ApiError(413, 'payload_too_large', 'The request body is too large'))
          this.raw.resume()
          return
        }
        chunks.push(chunk)
      })
      this.raw.on('end', () => resolve(Buffer.concat(chunks)))
      this.raw.on('error', reject)
    })
    return this.bodyBuffer
  }

  /** The JSON body; an empty body counts as an empty object. */
  async json(limit = JSON_LIMIT): Promise<unknown> {
    const type = this.contentType
    if (type && !type.startsWith('application/json')) {
      throw new ApiError(415, 'unsupported_media_type', 'Send the body as application/json')
    }
    const text = (await this.bytes(limit)).toString('utf8')
    if (!text.trim()) return {}
    try {
      return JSON.parse(text)
    } catch {
      throw badRequest('The request body is not valid JSON')
    }
  }

  /** The signed-in user and session from the bearer token; 401 without one. Mail needs a confirmed
   * address when the service requires confirmation. The token is looked up once per request. */
  async auth(needsConfirmedAddress = false): Promise<SignedIn> {
    if (!this.signedIn) {
      const header = this.raw.headers.authorization ?? ''
      const match = /^Bearer\s+(\S+)$/i.exec(header)
      this.signedIn = Promise.resolve(match ? this.backend.authenticate(match[1]!) : null)
    }
    const signedIn = await this.signedIn
    if (!signedIn) throw unauthorized()
    if (needsConfirmedAddress && this.backend.options.emailVerification && !signedIn.user.emailVerified) {
      throw new ApiError(403, 'email_not_verified', 'Confirm your e-mail address first')
    }
    return signedIn
  }
}

export type Handler = (request: Request) => Reply | Promise<Reply>

interface Route {
  method: string
  segments: string[]
  handler: Handler
}

export class Router {
  private readonly routes: Route[] = []

  add(method: string, pattern: string, handler: Handler): this {
    this.routes.push({ method, segments: pattern.split('/').filter(Boolean), handler })
    return this
  }

  /** The handler for a request, 'method' when only the method is wrong, or null. */
  match(method: string, path: string): { handler: Handler; params: Record<string, string> } | 'method' | null {
    const parts = path.split('/').filter(Boolean)
    let pathMatched = false
    for (const route of this.routes) {
      if (route.segments.length !== parts.length) continue
      const params: Record<string, string> = {}
      const ok = route.segments.every((segment, i) => {
        if (segment.startsWith(':')) {
          try {
            params[segment.slice(1)] = decodeURIComponent(parts[i]!)
          } catch {
            return false
          }
          return true
        }
        return segment === parts[i]
      })
      if (!ok) continue
      pathMatched = true
      if (route.method === method) return { handler: route.handler, params }
    }
    return pathMatched ? 'method' : null
  }
}

/** The error reply for a failure; anything but an `ApiError` is a fault of the service, reported to
 * `report` and answered as 500 "internal" without its details. */
export function errorReply(error: unknown, report: (error: unknown) => void = (e) => console.error('pelimo service: unexpected failure', e)): Reply {
  if (error instanceof ApiError) {
    return json({ error: { code: error.code, message: error.message, ...error.extra } }, error.status)
  }
  report(error)
  return json({ error: { code: 'internal', message: 'Something went wrong on the service' } }, 500)
}

export function replyHeaders(reply: Reply): Record<string, string> {
  const headers: Record<string, string> = { 'Cache-Control': 'no-store', ...reply.headers }
  if (reply.raw === undefined && reply.body !== undefined) headers['Content-Type'] = 'application/json; charset=utf-8'
  return headers
}

export function replyBytes(reply: Reply): Buffer {
  if (reply.raw !== undefined) return Buffer.isBuffer(reply.raw) ? reply.raw : Buffer.from(reply.raw)
  return reply.body === undefined ? Buffer.alloc(0) : Buffer.from(JSON.stringify(reply.body))
}

export function send(res: ServerResponse, reply: Reply): void {
  const bytes = replyBytes(reply)
  const headers = replyHeaders(reply)
  if (reply.status !== 204) headers['Content-Length'] = String(bytes.length)
  res.writeHead(reply.status, headers)
  res.end(reply.status === 204 ? undefined : bytes)
}

const LOOPBACK = /^http:\/\/(127\.0\.0\.1|localhost|\[::1\])(:\d{1,5})?$/

/** Loopback pages and the desktop shell's own origin may call the service from a browser. */
export function allowedOrigin(origin: string | undefined, extra: readonly string[]): string | null {
  if (!origin) return null
  return LOOPBACK.test(origin) || extra.includes(origin) ? origin : null
}

export function corsHeaders(origin: string | null): Record<string, string> {
  if (!origin) return { Vary: 'Origin' }
  return {
    'Access-Control-Allow-Origin': origin,
    'Access-Control-Allow-Methods': 'GET, POST, PUT, PATCH, DELETE, OPTIONS',
    'Access-Control-Allow-Headers': 'Authorization, Content-Type',
    'Access-Control-Max-Age': '600',
    Vary: 'Origin',
  }
}
