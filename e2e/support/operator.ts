// Operators and plain users for the console's browser tests, signed in the way a stored session
// from an earlier visit would be.
import type { Page } from 'playwright-core'
import { newAddress, serviceCall, TEST_PASSWORD } from './accounts.ts'
import type { RunningService } from './service.ts'
import { seedStorage } from './storage.ts'

export interface MadeUser {
  id: string
  email: string
  token: string
  accountId: string | null
  /** The address of the mailbox made with the user, if any. */
  mailbox: string | null
}

/** A confirmed user made through the test controls, signed in through the public API. */
export async function makeUser(
  service: RunningService,
  tag: string,
  options: { admin?: boolean; mailbox?: boolean; displayName?: string } = {},
): Promise<MadeUser> {
  const email = newAddress(tag)
  const mailbox = options.mailbox ? newAddress(`${tag}-box`) : null
  const made = await service.control<{ user: { id: string }; account: { id: string } | null }>('POST', '/users', {
    email,
    password: TEST_PASSWORD,
    admin: options.admin ?? false,
    displayName: options.displayName ?? '',
    ...(mailbox ? { mailbox } : {}),
  })
  const login = await serviceCall(service.url, 'POST', '/auth/login', {
    email,
    password: TEST_PASSWORD,
    device: { name: 'Browser test', platform: 'web' },
  })
  return { id: made.user.id, email, token: String(login.token), accountId: made.account?.id ?? null, mailbox }
}

/** Leaves the user's session in the page's storage and opens `path`. */
export async function openSignedIn(page: Page, service: RunningService, user: MadeUser, path: string): Promise<void> {
  await seedStorage(page, service.url, { 'pelimo.token': user.token })
  await page.goto(service.url + path)
}
