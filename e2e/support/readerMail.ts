// A signed-in user with one connected mailbox, made through the test controls and the public API,
// and mail delivered into it.
import type { Page } from 'playwright-core'
import { newAddress, serviceCall, TEST_PASSWORD } from './accounts.ts'
import type { RunningService } from './service.ts'
import { seedStorage } from './storage.ts'

export interface MailboxUser {
  email: string
  token: string
  userId: string
  accountId: string
}

export interface Delivery {
  folderId?: string
  role?: string
  from?: { name: string; email: string }
  to?: { name: string; email: string }[]
  subject?: string
  text?: string
  html?: string
  seen?: boolean
  flagged?: boolean
  threadId?: string
  date?: string
  notify?: boolean
  count?: number
  attachments?: { filename: string; contentType: string; content?: string; base64?: string; inline?: boolean; contentId?: string }[]
}

export interface DeliveredRow {
  id: string
  folderId: string
  threadId: string
  accountId: string
}

/** A confirmed user with a mailbox of their own, signed in with a fresh token. */
export async function mailboxUser(service: RunningService, tag: string, extraMailboxes = 0): Promise<MailboxUser> {
  const email = newAddress(tag)
  const made = await service.control<{ user: { id: string }; account: { id: string } }>('POST', '/users', {
    email,
    password: TEST_PASSWORD,
    displayName: 'Reader Test',
    mailbox: email,
  })
  const login = await serviceCall(service.url, 'POST', '/auth/login', {
    email,
    password: TEST_PASSWORD,
    device: { name: 'Browser test', platform: 'web' },
  })
  for (let i = 0; i < extraMailboxes; i++) {
    // A company server the service configures by itself (its `.test` domains do).
    const extra = newAddress(`${tag}-extra`).replace(/@.*$/, '@extra.test')
    await serviceCall(service.url, 'POST', '/mail/accounts', { email: extra, password: 'secret' }, String(login.token))
  }
  return { email, token: String(login.token), userId: made.user.id, accountId: made.account.id }
}

export async function deliver(service: RunningService, user: MailboxUser, mail: Delivery): Promise<DeliveredRow> {
  const reply = await service.control<{ message: DeliveredRow }>('POST', '/deliver', { accountId: user.accountId, notify: false, ...mail })
  return reply.message
}

/** Opens the application at `path` signed in as `user`, and waits until the mail page is there. */
export async function openMail(page: Page, service: RunningService, user: MailboxUser, path = '/mail'): Promise<void> {
  await seedStorage(page, service.url, { 'pelimo.token': user.token })
  await page.goto(`${service.url}${path}`)
  await page.getByTestId('mail-page').waitFor()
}
