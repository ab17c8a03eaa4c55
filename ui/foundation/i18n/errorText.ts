// What a screen shows for a failed request: the catalogue text of its area for the error's code
// (with the service's message as {detail}), else the message itself.
import { ServiceError } from '@/foundation/platform/serviceError'
import { t } from './index'

/** The catalogue text for a service error code in `area` ("auth", "addAccount", "compose"), if any. */
export function errorCodeText(area: string, error: ServiceError): string | undefined {
  const key = `${area}.errors.${error.code}`
  const text = t(key, { detail: error.message })
  return text === key ? undefined : text
}

/** The text of any failure: a service error by its code or message, anything else as text. */
export function errorText(area: string, error: unknown): string {
  if (error instanceof ServiceError) return errorCodeText(area, error) ?? error.message
  if (error instanceof Error) return error.message
  return String(error)
}
