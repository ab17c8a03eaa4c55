// Requests to the service: routing by method and path pattern, the JSON body, and the signed-in user.
// Replies, errors and CORS are the stand-in's own (shared), so both answer alike.
import type { IncomingMessage } from 'node:http'
import { ApiError, badRequest, unauthorized } from '../devservice/errors.ts'
import { json, type Reply } from '../devservice/http.ts'
import type { SignedIn } from './users/users.ts'

export { json, noContent, send, allowedOrigin, corsHeaders, type Reply } from '../devservice/http.ts'

const JSON_LIMIT = 1024 * 1024

export interface AuthPolicy {
  authenticate(token: string): Promise<SignedIn | null>
  emailVerification: boolean
}

export class Request {
  private bodyBuffer: Promise<Buffer> | null = null
  private signedIn: Promise<SignedIn | null> | null = null

  constructor(
    readonly raw: IncomingMessage,
    readonly url: URL,
    readonly params: Record<string, string>,
    private readonly policy: AuthPolicy,
  ) {}

  get query(): URLSearchParams {
    return this.url.searchParams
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
    const type = (this.raw.headers['content-type'] ?? '').toLowerCase()
    if (type && !type.startsWith('application/json')) throw new ApiError(415, 'unsupported_media_type', 'Send the body as application/json')
    const text = (await this.bytes(limit)).toString('utf8')
    if (!text.trim()) return {}
    try {
      return JSON.parse(text)
    } catch {
      throw badRequest('The request body is not valid JSON')
    }
  }

  /** The signed-in user and session from the bearer token; 401 without one. Mail needs a confirmed
   * address when the service requires confirmation. */
  async auth(needsConfirmedAddress = false): Promise<SignedIn> {
    if (!this.signedIn) {
      const match = /^Bearer\s+(\S+)$/i.exec(this.raw.headers.authorization ?? '')
      this.signedIn = match ? this.policy.authenticate(match[1]!) : Promise.resolve(null)
    }
    const signedIn = await this.signedIn
    if (!signedIn) throw unauthorized()
    if (needsConfirmedAddress && this.policy.emailVerification && !signedIn.user.emailVerified) {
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
        if (!segment.startsWith(':')) return segment === parts[i]
        try {
          params[segment.slice(1)] = decodeURIComponent(parts[i]!)
          return true
        } catch {
          return false
        }
      })
      if (!ok) continue
      pathMatched = true
      if (route.method === method) return { handler: route.handler, params }
    }
    return pathMatched ? 'method' : null
  }
}

export const notSupported = (what: string): ApiError => new ApiError(501, 'not_supported', `${what} is not offered by this service yet`)

export function errorReply(error: unknown, onUnexpected: (error: unknown) => void): Reply {
  if (error instanceof ApiError) return json({ error: { code: error.code, message: error.message, ...error.extra } }, error.status)
  onUnexpected(error)
  return json({ error: { code: 'internal', message: 'Something went wrong on the service' } }, 500)
}
