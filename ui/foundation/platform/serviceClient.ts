// The one object through which the UI talks to the service: connection state (server origin and
// bearer token, both surviving restarts), URL building, requests with optional time limits, and a
// single error type for every failure.

import { fetchWithTimeout, RequestTimeoutError, TIMEOUT_MESSAGE, type FetchFn } from './fetchWithTimeout'
import { ServiceError } from './serviceError'
import { DEFAULT_SERVICE_ORIGIN, stripTrailingSlashes } from './serviceOrigin'
import { pageStorage, readStored, writeStored } from './storage'

export const TOKEN_KEY = 'pelimo.token'
export const SERVER_KEY = 'pelimo.server'
/** Window event announcing that the service rejected the held token (no detail). */
export const UNAUTHORIZED_EVENT = 'pelimo:unauthorized'

export type HttpMethod = 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE'

/** A time limit plus any further fetch settings (headers, abort signal), passed through as they are. */
export interface RequestOptions extends Omit<RequestInit, 'method' | 'body'> {
  timeoutMs?: number
  /**
   * Sends no bearer token, and a 401 reply is the request's own answer (a wrong password), not a
   * rejected session: for sign-in, sign-up and the password-reset requests, which must never hand
   * a kept token to a server the user has just typed in.
   */
  anonymous?: boolean
}

export interface ServiceClient {
  readonly token: string | null
  setToken(token: string | null): void
  readonly server: string
  readonly customServer: boolean
  setServer(origin: string): void
  url(path: string): string
  wsUrl(): string
  request<T = unknown>(method: HttpMethod, path: string, body?: unknown, options?: RequestOptions): Promise<T>
  get<T = unknown>(path: string, options?: RequestOptions): Promise<T>
  post<T = unknown>(path: string, body?: unknown, options?: RequestOptions): Promise<T>
  patch<T = unknown>(path: string, body?: unknown): Promise<T>
  put<T = unknown>(path: string, body?: unknown, options?: RequestOptions): Promise<T>
  delete<T = unknown>(path: string, options?: RequestOptions): Promise<T>
  blob(path: string): Promise<Blob>
}

export interface ServiceClientEnvironment {
  /** Where the token and the server override persist; null keeps them in memory only. */
  storage: Storage | null
  /** Receives "pelimo:unauthorized". */
  events: EventTarget
  defaultOrigin: string
  /** The page's own origin, used when the server is the empty string. */
  pageOrigin: () => string
  fetch?: FetchFn
}

interface ErrorMember {
  code?: unknown
  message?: unknown
}

function errorMember(parsed: unknown): ErrorMember | null {
  if (typeof parsed !== 'object' || parsed === null || !('error' in parsed)) return null
  const member = (parsed as { error: unknown }).error
  return typeof member === 'object' && member !== null ? (member as ErrorMember) : null
}

function parseJson(text: string): unknown {
  if (text === '') return null
  try {
    return JSON.parse(text) as unknown
  } catch {
    return null
  }
}

// HTTP/2 replies carry no reason phrase; an empty message would leave the user with nothing to read.
function statusText(reply: Response): string {
  return reply.statusText || `HTTP ${reply.status}`
}

export function createServiceClient(env: ServiceClientEnvironment): ServiceClient {
  const fetchFn: FetchFn = env.fetch ?? ((input, init) => fetch(input, init))
  const storedServer = readStored(SERVER_KEY, env.storage)
  let server = storedServer ?? env.defaultOrigin
  let token = readStored(TOKEN_KEY, env.storage)

  function setToken(value: string | null): void {
    token = value
    writeStored(TOKEN_KEY, value, env.storage)
  }

  function setServer(origin: string): void {
    const next = stripTrailingSlashes(origin)
    // A token belongs to the server that issued it; another server must never receive it.
    if (next !== server) setToken(null)
    server = next
    writeStored(SERVER_KEY, server === env.defaultOrigin ? null : server, env.storage)
  }

  function url(path: string): string {
    return `${server}/api/v1${path}`
  }

  function wsUrl(): string {
    const base = server === '' ? env.pageOrigin() : server
    return `${base.replace(/^http/, 'ws')}/api/v1/ws`
  }

  async function request<T>(method: HttpMethod, path: string, body?: unknown, options: RequestOptions = {}): Promise<T> {
    const { timeoutMs, anonymous = false, headers: givenHeaders, ...passThrough } = options
    const headers = new Headers(givenHeaders)
    const sentToken = anonymous ? null : token
    if (sentToken !== null) headers.set('Authorization', `Bearer ${sentToken}`)

    let payload: BodyInit | undefined
    if (typeof FormData !== 'undefined' && body instanceof FormData) {
      payload = body
    } else if (body !== undefined) {
      payload = JSON.stringify(body)
      headers.set('Content-Type', 'application/json')
    }

    let reply: Response
    let text: string
    try {
      ;({ reply, text } = await fetchWithTimeout(
        url(path),
        { ...passThrough, method, headers, body: payload },
        async (response) => ({ reply: response, text: response.status === 204 ? '' : await response.text() }),
        timeoutMs,
        fetchFn,
      ))
    } catch (error) {
      if (error instanceof RequestTimeoutError) throw new ServiceError(TIMEOUT_MESSAGE, 0, 'timeout')
      throw new ServiceError('network error', 0, 'network')
    }

    if (reply.status === 204) return undefined as T
    const parsed = parseJson(text)
    if (reply.status < 200 || reply.status > 299) {
      // Forget the token before anyone sees the error, so that catchers already find it gone; a
      // second 401 of the same burst finds no token and stays quiet. Only the token this request
      // carried is rejected: a late reply to an older token leaves a newer sign-in alone.
      if (reply.status === 401 && sentToken !== null && token === sentToken) {
        setToken(null)
        env.events.dispatchEvent(new Event(UNAUTHORIZED_EVENT))
      }
      const member = errorMember(parsed)
      const code = typeof member?.code === 'string' ? member.code : 'http_error'
      const message = typeof member?.message === 'string' && member.message !== '' ? member.message : statusText(reply)
      throw new ServiceError(message, reply.status, code, parsed)
    }
    return parsed as T
  }

  async function blob(path: string): Promise<Blob> {
    const headers = new Headers()
    if (token !== null) headers.set('Authorization', `Bearer ${token}`)
    const reply = await fetchFn(url(path), { method: 'GET', headers })
    if (reply.status < 200 || reply.status > 299) {
      await reply.body?.cancel().catch(() => undefined)
      throw new ServiceError(statusText(reply), reply.status, 'download_failed')
    }
    return reply.blob()
  }

  return {
    get token() {
      return token
    },
    setToken,
    get server() {
      return server
    },
    get customServer() {
      return server !== env.defaultOrigin
    },
    setServer,
    url,
    wsUrl,
    request,
    get: <T>(path: string, options?: RequestOptions) => request<T>('GET', path, undefined, options),
    post: <T>(path: string, body?: unknown, options?: RequestOptions) => request<T>('POST', path, body, options),
    patch: <T>(path: string, body?: unknown) => request<T>('PATCH', path, body),
    put: <T>(path: string, body?: unknown, options?: RequestOptions) => request<T>('PUT', path, body, options),
    delete: <T>(path: string, options?: RequestOptions) => request<T>('DELETE', path, undefined, options),
    blob,
  }
}

function pageEvents(): EventTarget {
  return typeof window === 'undefined' ? new EventTarget() : window
}

function pageOrigin(): string {
  return typeof location === 'undefined' ? '' : location.origin
}

/** The page's service client: state read from local storage once, when this module loads. */
export const api: ServiceClient = createServiceClient({
  storage: pageStorage(),
  events: pageEvents(),
  defaultOrigin: DEFAULT_SERVICE_ORIGIN,
  pageOrigin,
})
