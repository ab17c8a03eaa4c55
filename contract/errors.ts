// The one failure of every operation: an HTTP status with the service's error code and a readable message.

export class ApiError extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
    readonly extra: Record<string, unknown> = {},
  ) {
    super(message)
  }
}

export const badRequest = (message: string): ApiError => new ApiError(400, 'invalid_request', message)
export const notFound = (what: string): ApiError => new ApiError(404, 'not_found', `${what} not found`)
export const unauthorized = (): ApiError => new ApiError(401, 'unauthorized', 'Sign in first')
export const forbidden = (message = 'Operator rights are needed'): ApiError => new ApiError(403, 'forbidden', message)
