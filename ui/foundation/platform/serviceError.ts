// The one error every service operation fails with.

/** Codes the client gives itself; all other codes come from the service's `error.code`. */
export type ClientErrorCode = 'timeout' | 'network' | 'http_error' | 'download_failed'

export class ServiceError extends Error {
  override readonly name = 'ServiceError'
  /** HTTP status of the reply; 0 when no reply arrived (transport failure or time-out). */
  readonly status: number
  /** The service's machine-readable code, or one of the client's own codes. */
  readonly code: string
  /** The whole parsed body of a failed reply (null when empty or not JSON); absent for client codes. */
  declare readonly extra?: unknown

  constructor(message: string, status: number, code: string, ...extra: [] | [unknown]) {
    super(message)
    this.status = status
    this.code = code
    // Only a failed reply has a body to carry; the client's own failures leave the member absent.
    if (extra.length > 0) this.extra = extra[0]
  }
}

export function isServiceError(error: unknown): error is ServiceError {
  return error instanceof ServiceError
}
