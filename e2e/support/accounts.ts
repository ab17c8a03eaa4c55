// Users for browser tests, made through the service's public API as a sign-up in another window
// would make them.
import type { Page } from 'playwright-core'
let counter = 0

export function newAddress(tag: string): string {
  counter += 1
  return `${tag}-${process.pid}-${Date.now()}-${counter}@example.com`
}

export const TEST_PASSWORD = 'correct horse battery'

export async function serviceCall(
  serviceUrl: string,
  method: string,
  path: string,
  body?: unknown,
  token?: string,
): Promise<Record<string, unknown>> {
  const reply = await fetch(`${serviceUrl}/api/v1${path}`, {
    method,
    headers: {
      ...(body === undefined ? {} : { 'Content-Type': 'application/json' }),
      ...(token ? { Authorization: `Bearer ${token}` } : {}),
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  const text = await reply.text()
  if (!reply.ok) throw new Error(`${method} ${path} answered ${reply.status}: ${text}`)
  return text ? (JSON.parse(text) as Record<string, unknown>) : {}
}

export interface SignedUp {
  email: string
  token: string
  userId: string
}

/** Signs a new user up and returns the session's token (the address is not confirmed). */
export async function signUp(serviceUrl: string, tag: string): Promise<SignedUp> {
  const email = newAddress(tag)
  const reply = await serviceCall(serviceUrl, 'POST', '/auth/signup', {
    email,
    password: TEST_PASSWORD,
    displayName: 'Test User',
    device: { name: 'Browser test', platform: 'web' },
  })
  const user = reply.user as { id: string }
  return { email, token: String(reply.token), userId: user.id }
}

/** Opens the sign-up form from the sign-in screen (its button named `signUpLabel`, in the page's
 * language) and sends it filled in for `user`. */
export async function signUpThroughForm(page: Page, user: { name: string; email: string; password: string }, signUpLabel = 'Sign up'): Promise<void> {
  await page.getByRole('button', { name: signUpLabel, exact: true }).click()
  await page.locator('input[name="name"]').fill(user.name)
  await page.locator('input[name="email"]').fill(user.email)
  await page.locator('input[name="password"]').fill(user.password)
  await page.locator('input[name="confirm-password"]').fill(user.password)
  await page.locator('button[type="submit"]').click()
}
