// The HTTP primitive under the service client: one fetch whose time limit also covers reading the
// reply body, so a server that sends headers and then stalls cannot hang the UI.

export const TIMEOUT_MESSAGE = 'The server did not respond in time'

export class RequestTimeoutError extends Error {
  override readonly name = 'RequestTimeoutError'
  constructor() {
    super(TIMEOUT_MESSAGE)
  }
}

function abortError(): Error {
  const error = new Error('Request aborted')
  error.name = 'AbortError'
  return error
}

/** Reads what the caller needs from a reply; runs inside the time limit. */
export type ReplyReader<T> = (reply: Response) => Promise<T>

export type FetchFn = (input: string, init?: RequestInit) => Promise<Response>

export async function fetchWithTimeout<T>(
  url: string,
  init: RequestInit,
  read: ReplyReader<T>,
  timeoutMs?: number,
  fetchFn: FetchFn = (input, settings) => fetch(input, settings),
): Promise<T> {
  if (timeoutMs === undefined) return read(await fetchFn(url, init))

  const exchange = new AbortController()
  const callerSignal = init.signal ?? null
  let timer: ReturnType<typeof setTimeout> | undefined
  let onCallerAbort: (() => void) | undefined

  const guard = new Promise<never>((_, reject) => {
    const fail = (error: Error): void => {
      exchange.abort(error)
      reject(error)
    }
    if (callerSignal?.aborted) {
      fail(abortError())
      return
    }
    onCallerAbort = () => fail(abortError())
    callerSignal?.addEventListener('abort', onCallerAbort, { once: true })
    timer = setTimeout(() => fail(new RequestTimeoutError()), timeoutMs)
  })

  const work = (async () => read(await fetchFn(url, { ...init, signal: exchange.signal })))()
  // The loser of the race settles later (usually as an abort); nobody awaits it any more.
  work.catch(() => undefined)
  guard.catch(() => undefined)

  try {
    return await Promise.race([guard, work])
  } finally {
    clearTimeout(timer)
    if (onCallerAbort) callerSignal?.removeEventListener('abort', onCallerAbort)
  }
}
