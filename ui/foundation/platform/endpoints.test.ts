import { afterAll, beforeAll, beforeEach, describe, expect, test } from 'vitest'
import { createAccountsApi } from './accountsApi'
import { createAdminApi } from './adminApi'
import { authApi, createAuthApi } from './authApi'
import { createMailApi } from './mailApi'
import { createOauthApi } from './oauthApi'
import { createPushApi } from './pushApi'
import type { DraftContent, OutgoingMessage } from './records'
import { api, createServiceClient, type RequestOptions, type ServiceClient } from './serviceClient'
import { sendJson, startTestPeer, type TestPeer } from './testPeer'

/** A real client whose calls also leave their time limit behind for the test to read. */
function recordingClient(real: ServiceClient, limits: Array<number | undefined>): ServiceClient {
  const note = (options?: RequestOptions) => limits.push(options?.timeoutMs)
  return {
    get token() {
      return real.token
    },
    setToken: (token) => real.setToken(token),
    get server() {
      return real.server
    },
    get customServer() {
      return real.customServer
    },
    setServer: (origin) => real.setServer(origin),
    url: (path) => real.url(path),
    wsUrl: () => real.wsUrl(),
    request: <T>(method: Parameters<ServiceClient['request']>[0], path: string, body?: unknown, options?: RequestOptions) => {
      note(options)
      return real.request<T>(method, path, body, options)
    },
    get: <T>(path: string, options?: RequestOptions) => {
      note(options)
      return real.get<T>(path, options)
    },
    post: <T>(path: string, body?: unknown, options?: RequestOptions) => {
      note(options)
      return real.post<T>(path, body, options)
    },
    patch: <T>(path: string, body?: unknown) => {
      note()
      return real.patch<T>(path, body)
    },
    put: <T>(path: string, body?: unknown, options?: RequestOptions) => {
      note(options)
      return real.put<T>(path, body, options)
    },
    delete: <T>(path: string) => {
      note()
      return real.delete<T>(path)
    },
    blob: (path) => {
      note()
      return real.blob(path)
    },
  }
}

let peer: TestPeer
const limits: Array<number | undefined> = []
let groups: {
  auth: ReturnType<typeof createAuthApi>
  oauth: ReturnType<typeof createOauthApi>
  push: ReturnType<typeof createPushApi>
  admin: ReturnType<typeof createAdminApi>
  accounts: ReturnType<typeof createAccountsApi>
  mail: ReturnType<typeof createMailApi>
}

beforeAll(async () => {
  peer = await startTestPeer()
  const real = createServiceClient({
    storage: null,
    events: new EventTarget(),
    defaultOrigin: peer.origin,
    pageOrigin: () => peer.origin,
  })
  real.setToken('tok')
  const client = recordingClient(real, limits)
  groups = {
    auth: createAuthApi(client),
    oauth: createOauthApi(client),
    push: createPushApi(client),
    admin: createAdminApi(client),
    accounts: createAccountsApi(client),
    mail: createMailApi(client),
  }
})
afterAll(() => peer.close())
beforeEach(() => {
  peer.requests.length = 0
  limits.length = 0
  peer.handle((_req, res) => sendJson(res, 200, {}))
})

const device = { name: 'Firefox on Linux', platform: 'linux' } as const
const draft: DraftContent = {
  accountId: 'a1',
  mode: 'reply',
  to: [{ name: 'Ann', email: 'ann@example.org' }],
  cc: [],
  bcc: [],
  subject: 'Re: hi',
  text: 'Hello',
  html: '<p>Hello</p>',
  replyTo: 'm7',
}
const outgoing: OutgoingMessage = {
  accountId: 'a1',
  to: [{ name: '', email: 'bob@example.org' }],
  cc: [],
  bcc: [],
  subject: 'Hi',
  text: 'x',
  html: '<p>x</p>',
  draftId: 'd1',
}

type Case = [string, (g: typeof groups) => Promise<unknown>, string, string, unknown, number | undefined]

// [operation, call, method, path with query, JSON body (undefined = none), time limit]
const cases: Case[] = [
  ['auth.signup', (g) => g.auth.signup('a@b.c', 'pw', 'Ann', device), 'POST', '/auth/signup', { email: 'a@b.c', password: 'pw', displayName: 'Ann', device }, 40000],
  ['auth.login', (g) => g.auth.login('a@b.c', 'pw', device), 'POST', '/auth/login', { email: 'a@b.c', password: 'pw', device }, 20000],
  ['auth.logout', (g) => g.auth.logout(), 'POST', '/auth/logout', undefined, undefined],
  ['auth.me', (g) => g.auth.me(), 'GET', '/me', undefined, 20000],
  ['auth.verifyEmail', (g) => g.auth.verifyEmail('t0k'), 'POST', '/auth/verify', { token: 't0k' }, 20000],
  ['auth.verifyCode', (g) => g.auth.verifyCode('123456'), 'POST', '/auth/verify-code', { code: '123456' }, 20000],
  ['auth.resendVerification', (g) => g.auth.resendVerification(), 'POST', '/auth/resend-verification', undefined, 40000],
  ['auth.forgotPassword', (g) => g.auth.forgotPassword('a@b.c'), 'POST', '/auth/forgot', { email: 'a@b.c' }, 40000],
  ['auth.resetPassword', (g) => g.auth.resetPassword('rt', 'new-pw'), 'POST', '/auth/reset', { token: 'rt', password: 'new-pw' }, 20000],
  ['auth.deleteAccount', (g) => g.auth.deleteAccount('pw'), 'DELETE', '/me', { password: 'pw' }, undefined],
  ['auth.updateProfile', (g) => g.auth.updateProfile(''), 'PATCH', '/me', { displayName: '' }, undefined],
  ['auth.updateSettings', (g) => g.auth.updateSettings({ theme: 'dark', previewLines: 0 }), 'PATCH', '/me/settings', { theme: 'dark', previewLines: 0 }, undefined],
  ['auth.setSenderMuted', (g) => g.auth.setSenderMuted('x@y.z', true), 'PUT', '/me/muted-senders', { email: 'x@y.z', muted: true }, undefined],
  ['auth.changePassword', (g) => g.auth.changePassword('old', 'new'), 'POST', '/me/password', { currentPassword: 'old', newPassword: 'new' }, undefined],
  ['auth.sessions', (g) => g.auth.sessions(), 'GET', '/me/sessions', undefined, undefined],
  ['auth.revokeSession', (g) => g.auth.revokeSession('s-9'), 'DELETE', '/me/sessions/s-9', undefined, undefined],
  ['oauth.providers', (g) => g.oauth.providers(), 'GET', '/oauth/providers', undefined, undefined],
  ['oauth.start', (g) => g.oauth.start('microsoft', ''), 'POST', '/oauth/microsoft/start', { email: '' }, undefined],
  ['push.vapid', (g) => g.push.vapid(), 'GET', '/push/vapid', undefined, undefined],
  ['push.subscribe', (g) => g.push.subscribe({ endpoint: 'https://push.example/1', keys: { p256dh: 'k', auth: 'a' } }), 'POST', '/push/subscribe', { kind: 'webpush', subscription: { endpoint: 'https://push.example/1', keys: { p256dh: 'k', auth: 'a' } } }, undefined],
  ['push.unsubscribe', (g) => g.push.unsubscribe('https://push.example/1'), 'DELETE', '/push/subscribe', { endpoint: 'https://push.example/1' }, undefined],
  ['push.registerDevice', (g) => g.push.registerDevice('fcm', 'dev-tok'), 'POST', '/push/subscribe', { kind: 'fcm', token: 'dev-tok' }, undefined],
  ['push.unregisterDevice', (g) => g.push.unregisterDevice('apns', 'dev-tok'), 'DELETE', '/push/subscribe', { kind: 'apns', token: 'dev-tok' }, undefined],
  ['admin.overview', (g) => g.admin.overview(), 'GET', '/admin/overview', undefined, undefined],
  ['admin.users without arguments', (g) => g.admin.users(), 'GET', '/admin/users?q=&limit=50', undefined, undefined],
  ['admin.users with a cursor', (g) => g.admin.users('ann lee', '2026-01-02T03:04:05.000Z'), 'GET', '/admin/users?q=ann%20lee&limit=50&before=2026-01-02T03%3A04%3A05.000Z', undefined, undefined],
  ['admin.user', (g) => g.admin.user('u1'), 'GET', '/admin/users/u1', undefined, undefined],
  ['admin.pauseAccount', (g) => g.admin.pauseAccount('acc1'), 'POST', '/admin/accounts/acc1/pause', undefined, undefined],
  ['admin.resumeAccount', (g) => g.admin.resumeAccount('acc1'), 'POST', '/admin/accounts/acc1/resume', undefined, undefined],
  ['admin.events without a filter', (g) => g.admin.events(), 'GET', '/admin/events?limit=100', undefined, undefined],
  ['admin.events with every filter', (g) => g.admin.events({ limit: 20, before: 'e9', user: 'u1', type: 'user.signup' }), 'GET', '/admin/events?type=user.signup&user=u1&before=e9&limit=20', undefined, undefined],
  ['admin.syncErrors', (g) => g.admin.syncErrors(), 'GET', '/admin/sync/errors', undefined, undefined],
  ['accounts.autoconfig', (g) => g.accounts.autoconfig('me@gmail.com'), 'POST', '/mail/autoconfig', { email: 'me@gmail.com' }, undefined],
  ['accounts.list', (g) => g.accounts.list(), 'GET', '/mail/accounts', undefined, undefined],
  ['accounts.create', (g) => g.accounts.create({ email: 'me@x.org', password: 'pw', imap: { host: 'imap.x.org', port: 993, security: 'tls', username: 'me' }, smtp: { host: 'smtp.x.org', port: 587, security: 'starttls', username: 'me' } }), 'POST', '/mail/accounts', { email: 'me@x.org', password: 'pw', imap: { host: 'imap.x.org', port: 993, security: 'tls', username: 'me' }, smtp: { host: 'smtp.x.org', port: 587, security: 'starttls', username: 'me' } }, undefined],
  ['accounts.update', (g) => g.accounts.update('acc1', { color: '#ff0000' }), 'PATCH', '/mail/accounts/acc1', { color: '#ff0000' }, undefined],
  ['accounts.updatePassword', (g) => g.accounts.updatePassword('acc1', 'pw2'), 'PUT', '/mail/accounts/acc1/credentials', { password: 'pw2' }, undefined],
  ['accounts.remove', (g) => g.accounts.remove('acc1'), 'DELETE', '/mail/accounts/acc1', undefined, undefined],
  ['accounts.sync', (g) => g.accounts.sync('acc1'), 'POST', '/mail/accounts/acc1/sync', undefined, undefined],
  ['mail.folders', (g) => g.mail.folders(), 'GET', '/mail/folders', undefined, undefined],
  ['mail.createFolder top-level', (g) => g.mail.createFolder('a1', 'Receipts'), 'POST', '/mail/folders', { accountId: 'a1', name: 'Receipts' }, undefined],
  ['mail.createFolder top-level (null parent)', (g) => g.mail.createFolder('a1', 'Receipts', null), 'POST', '/mail/folders', { accountId: 'a1', name: 'Receipts' }, undefined],
  ['mail.createFolder nested', (g) => g.mail.createFolder('a1', '2026', 'f-receipts'), 'POST', '/mail/folders', { accountId: 'a1', name: '2026', parentId: 'f-receipts' }, undefined],
  ['mail.renameFolder', (g) => g.mail.renameFolder('f1', 'Bills'), 'PATCH', '/mail/folders/f1', { name: 'Bills' }, undefined],
  ['mail.deleteFolder', (g) => g.mail.deleteFolder('f1'), 'DELETE', '/mail/folders/f1', undefined, undefined],
  ['mail.emptyCount', (g) => g.mail.emptyCount('f1'), 'GET', '/mail/folders/f1/empty', undefined, undefined],
  ['mail.emptyFolder', (g) => g.mail.emptyFolder('f1'), 'POST', '/mail/folders/f1/empty', {}, undefined],
  ['mail.messages unified inbox in conversations', (g) => g.mail.messages({ threads: true, limit: 50, role: 'inbox' }), 'GET', '/mail/messages?role=inbox&limit=50&threads=1', undefined, undefined],
  ['mail.messages every parameter', (g) => g.mail.messages({ threads: true, deep: true, older: true, limit: 50, cursor: 'c/2', q: 'a&b=c', flagged: true, unread: true, account: 'a1', role: 'inbox', folder: 'f1' }), 'GET', '/mail/messages?folder=f1&role=inbox&account=a1&unread=1&flagged=1&q=a%26b%3Dc&cursor=c%2F2&limit=50&older=1&deep=1&threads=1', undefined, undefined],
  ['mail.messages flags off are not sent', (g) => g.mail.messages({ folder: 'f1', unread: false, q: '', threads: false, limit: 50 }), 'GET', '/mail/messages?folder=f1&limit=50', undefined, undefined],
  ['mail.thread', (g) => g.mail.thread('t1'), 'GET', '/mail/threads/t1', undefined, undefined],
  ['mail.thread including trash', (g) => g.mail.thread('t1', true), 'GET', '/mail/threads/t1?includeTrash=1', undefined, undefined],
  ['mail.message', (g) => g.mail.message('m1'), 'GET', '/mail/messages/m1', undefined, undefined],
  ['mail.createDraft', (g) => g.mail.createDraft(draft), 'POST', '/mail/drafts', draft, undefined],
  ['mail.updateDraft', (g) => g.mail.updateDraft('d1', draft), 'PUT', '/mail/drafts/d1', draft, undefined],
  ['mail.updateDraft with a time limit and no files', (g) => g.mail.updateDraft('d1', draft, [], { timeoutMs: 15_000 }), 'PUT', '/mail/drafts/d1', draft, 15_000],
  ['mail.draftByMessage', (g) => g.mail.draftByMessage('m3'), 'GET', '/mail/drafts/by-message/m3', undefined, undefined],
  ['mail.deleteDraft', (g) => g.mail.deleteDraft('d1'), 'DELETE', '/mail/drafts/d1', undefined, undefined],
  ['mail.readAll folder', (g) => g.mail.readAll({ folderId: 'f1' }), 'POST', '/mail/messages/read-all', { folderId: 'f1' }, undefined],
  ['mail.readAll unified inbox', (g) => g.mail.readAll({ role: 'inbox' }), 'POST', '/mail/messages/read-all', { role: 'inbox' }, undefined],
  ['mail.contacts with a space', (g) => g.mail.contacts('ann lee'), 'GET', '/mail/contacts?q=ann%20lee&limit=8', undefined, undefined],
  ['mail.contacts with a plus and a limit', (g) => g.mail.contacts('a+b@x', 3), 'GET', '/mail/contacts?q=a%2Bb%40x&limit=3', undefined, undefined],
  ['mail.act move', (g) => g.mail.act(['m1', 'm2'], 'move', 'f9'), 'POST', '/mail/messages/actions', { ids: ['m1', 'm2'], action: 'move', folderId: 'f9' }, undefined],
  ['mail.act other actions carry no folder', (g) => g.mail.act(['m1'], 'trash', 'f9'), 'POST', '/mail/messages/actions', { ids: ['m1'], action: 'trash' }, undefined],
  ['mail.send without files', (g) => g.mail.send(outgoing, []), 'POST', '/mail/send', outgoing, undefined],
]

describe('each operation sends exactly its request', () => {
  test.each(cases)('%s', async (_name, call, method, path, body, timeoutMs) => {
    await call(groups)
    expect(peer.requests).toHaveLength(1)
    const [seen] = peer.requests
    expect(seen?.method).toBe(method)
    expect(seen?.url).toBe(`/api/v1${path}`)
    // A kept token is never handed to the sign-in family: the user may just have typed in another server.
    const anonymous = ['auth.signup', 'auth.login', 'auth.forgotPassword', 'auth.resetPassword'].includes(_name)
    expect(seen?.headers.authorization).toBe(anonymous ? undefined : 'Bearer tok')
    if (body === undefined) {
      expect(seen?.body).toBe('')
      expect(seen?.headers['content-type']).toBeUndefined()
    } else {
      expect(seen?.headers['content-type']).toBe('application/json')
      expect(JSON.parse(seen?.body ?? '')).toEqual(body)
    }
    expect(limits).toEqual([timeoutMs])
  })
})

describe('replies and transports', () => {
  test('send with files uploads one message field and one files field per file, in order', async () => {
    const files = [new File(['%PDF-1.4'], 'report.pdf', { type: 'application/pdf' }), new File(['hi'], 'note.txt')]
    await groups.mail.send(outgoing, files)
    const [seen] = peer.requests
    const contentType = String(seen?.headers['content-type'])
    expect(contentType).toMatch(/^multipart\/form-data; boundary=/)
    const form = await new Response(seen?.body ?? '', { headers: { 'Content-Type': contentType } }).formData()
    expect(JSON.parse(String(form.get('message')))).toEqual(outgoing)
    const uploaded = form.getAll('files') as File[]
    expect(uploaded.map((file) => file.name)).toEqual(['report.pdf', 'note.txt'])
    expect(await uploaded[1]?.text()).toBe('hi')
  })

  test('a draft with files is saved as a multipart form, like a send', async () => {
    const files = [new File(['%PDF-1.4'], 'plan.pdf', { type: 'application/pdf' }), new File(['hi'], 'заметки.txt')]
    await groups.mail.updateDraft('d1', draft, files)
    const [seen] = peer.requests
    expect([seen?.method, seen?.url]).toEqual(['PUT', '/api/v1/mail/drafts/d1'])
    const contentType = String(seen?.headers['content-type'])
    const form = await new Response(seen?.body ?? '', { headers: { 'Content-Type': contentType } }).formData()
    expect(JSON.parse(String(form.get('message')))).toEqual(draft)
    const uploaded = form.getAll('files') as File[]
    expect(uploaded.map((file) => file.name)).toEqual(['plan.pdf', 'заметки.txt'])
    expect(await uploaded[0]?.text()).toBe('%PDF-1.4')
  })

  test('part downloads the bytes with the token and no time limit', async () => {
    peer.handle((_req, res) => {
      res.writeHead(200, { 'Content-Type': 'image/png' })
      res.end(Buffer.from([137, 80, 78, 71]))
    })
    const blob = await groups.mail.part('m1', '1.2')
    expect([...new Uint8Array(await blob.arrayBuffer())]).toEqual([137, 80, 78, 71])
    expect(peer.requests[0]?.url).toBe('/api/v1/mail/messages/m1/parts/1.2')
    expect(peer.requests[0]?.headers.authorization).toBe('Bearer tok')
  })

  test('operations resolve with the parsed reply, and with nothing for 204', async () => {
    const reply = { items: [], nextCursor: '' }
    peer.handle((_req, res) => sendJson(res, 200, reply))
    await expect(groups.mail.messages({ folder: 'f1' })).resolves.toEqual(reply)
    peer.handle((_req, res) => {
      res.writeHead(204)
      res.end()
    })
    await expect(groups.auth.logout()).resolves.toBeUndefined()
  })

  test('the page groups go through the page service client', async () => {
    const previous = { server: api.server, token: api.token }
    api.setServer(peer.origin)
    api.setToken('page-token')
    try {
      await authApi.me()
      expect(peer.requests[0]?.url).toBe('/api/v1/me')
      expect(peer.requests[0]?.headers.authorization).toBe('Bearer page-token')
    } finally {
      api.setServer(previous.server)
      api.setToken(previous.token)
    }
  })
})
