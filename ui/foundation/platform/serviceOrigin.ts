// The service origin this build talks to unless the user picked another server at sign-in.

const PRODUCTION_ORIGIN = 'https://api.pelimo.app'

/** Removes every trailing slash, so that "https://host///" and "https://host" are one origin. */
export function stripTrailingSlashes(origin: string): string {
  return origin.replace(/\/+$/, '')
}

function configuredOrigin(): string {
  const configured = import.meta.env.VITE_PELIMO_SERVICE_ORIGIN?.trim()
  return stripTrailingSlashes(configured ? configured : PRODUCTION_ORIGIN)
}

/** The default service origin, fixed at build time (`VITE_PELIMO_SERVICE_ORIGIN`). */
export const DEFAULT_SERVICE_ORIGIN: string = configuredOrigin()
