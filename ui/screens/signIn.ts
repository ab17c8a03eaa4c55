// Small rules of the sign-in screens, kept apart from the components so that they can be tested.
import type { LocationQueryValue } from 'vue-router'

export const CODE_LENGTH = 6
export const PASSWORD_MIN_LENGTH = 8
export const RESEND_COOLDOWN_SECONDS = 60
/** Clicks on the logo that reveal the custom server button. */
export const SERVER_REVEAL_CLICKS = 5

type QueryValue = LocationQueryValue | LocationQueryValue[] | undefined

/** What the code field keeps of typed or pasted text: the first six digits. */
export function codeDigits(text: string): string {
  return text.replace(/\D+/g, '').slice(0, CODE_LENGTH)
}

/** A query value when it is one string; repeated or missing parameters give the empty string. */
export function singleQuery(value: QueryValue): string {
  return typeof value === 'string' ? value : ''
}

/** How the server button names the server: the empty server is the page's own origin. */
export function serverLabel(server: string, native: boolean, pageOrigin: string): string {
  if (server !== '') return server
  return native ? '—' : pageOrigin
}
