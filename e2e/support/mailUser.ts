// A signed-in user with one mailbox of their own, and the service calls the mail tests need.
import type { Page } from 'playwright-core'
import { newAddress, serviceCall, TEST_PASSWORD } from './accounts.ts'
import type { RunningService } from './service.ts'
import { seedStorage } from './storage.ts'

export interface MailUser {
  email: string
  token: string
  accountId: string
  /** An authenticated call to the service's API. */
  call: (method: string, path: string, body?: unknown) => Promise<Record<string, unknown>>
}

export async function mailUser(service: RunningService, tag: string): Promise<MailUser> {
  const email = newAddress(tag).replace('@example.com', '@work.test')
  const made = await service.control<{ account: { id: string } }>('POST', '/users', {
    email,
    password: TEST_PASSWORD,
    displayName: 'Test User',
    mailbox: email,
  })
  const login = await serviceCall(service.url, 'POST', '/auth/login', {
    email,
    password: TEST_PASSWORD,
    device: { name: 'Browser test', platform: 'web' },
  })
  const token = String(login.token)
  return {
    email,
    token,
    accountId: made.account.id,
    call: (method, path, body) => serviceCall(service.url, method, path, body, token),
  }
}

/** Opens the mail workspace as `user`, the splash gone. */
export async function openMail(page: Page, service: RunningService, user: MailUser): Promise<void> {
  await seedStorage(page, service.url, { 'pelimo.token': user.token })
  await page.goto(`${service.url}/mail`)
  await page.locator('#startup-splash').waitFor({ state: 'detached' })
  await page.getByTestId('mail-page').waitFor()
}

export interface FolderRecord {
  id: string
  accountId: string
  role: string
}

export async function folderId(user: MailUser, role: string): Promise<string> {
  const folders = (await user.call('GET', '/mail/folders')) as unknown as FolderRecord[]
  const found = folders.find((folder) => folder.accountId === user.accountId && folder.role === role)
  if (!found) throw new Error(`no ${role} folder`)
  return found.id
}

export interface MessageRow {
  id: string
  subject: string
  threadId: string
  answered: boolean
}

export async function folderMessages(user: MailUser, role: string): Promise<MessageRow[]> {
  const page = await user.call('GET', `/mail/messages?folder=${await folderId(user, role)}&limit=50`)
  return page.items as MessageRow[]
}

/** Delivers a message to the user's inbox and returns its full record. */
export async function deliver(service: RunningService, user: MailUser, fields: Record<string, unknown>): Promise<Record<string, unknown>> {
  const subject = String(fields.subject ?? `Delivered ${Date.now()}`)
  const made = await service.control<{ message: { id: string } }>('POST', '/deliver', {
    accountId: user.accountId,
    notify: false,
    ...fields,
    subject,
  })
  return user.call('GET', `/mail/messages/${made.message.id}`)
}
