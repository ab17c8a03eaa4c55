// A synchronisation started by any request is announced from start to end on the channel.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { Api, connectMailbox, createUser, freshUser, needs, openChannel, PASSWORD, signIn, useService } from './support.ts'
import type { Ability } from './target.ts'

const ctx = useService()

/** Each way a client starts a synchronisation, for a user whose channel is already open; each answers the
 * mailbox concerned. */
const starters: [string, Ability[], (api: Api, accountId: string, email: string) => Promise<string>][] = [
  ['Sync now', [], async (api, accountId) => {
    assert.equal((await api.post(`/mail/accounts/${accountId}/sync`)).status, 204)
    return accountId
  }],
  ['resuming a mailbox paused for inactivity', ['syncStates'], async (api, accountId) => {
    await api.dev('POST', '/sync', { accountId, syncStatus: 'paused', pausedReason: 'inactive' })
    assert.equal((await api.post(`/mail/accounts/${accountId}/sync`)).status, 204)
    return accountId
  }],
  ['a new password for a refused login', ['syncStates'], async (api, accountId) => {
    await api.dev('POST', '/sync', { accountId, syncStatus: 'error' })
    assert.equal((await api.put(`/mail/accounts/${accountId}/credentials`, { password: 'a new password' })).status, 204)
    return accountId
  }],
  ['adding a mailbox', [], async (_api, _accountId, email) => connectMailbox({ email, password: PASSWORD }, `added-${Date.now()}@pelimo.test`)],
  ['OAuth consent', ['oauthConsent'], async (api) => {
    const email = `consent-${Date.now()}@gmail.com`
    const url = new URL((await api.post('/oauth/google/start', { email })).body.url)
    const done = await fetch(url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ state: url.searchParams.get('state')!, email, decision: 'allow' }),
      redirect: 'manual',
    })
    assert.equal(done.status, 303)
    return ((await api.get('/mail/accounts')).body as any[]).find((a) => a.email === email).id
  }],
  ['the operator resuming a paused mailbox', ['operators'], async (api, accountId) => {
    const operator = `operator-${Date.now()}@pelimo.test`
    await createUser({ email: operator, password: 'operator password', admin: true })
    const admin = await signIn(ctx.url, { email: operator, password: 'operator password' })
    assert.equal((await admin.post(`/admin/accounts/${accountId}/pause`)).status, 204)
    assert.equal((await admin.post(`/admin/accounts/${accountId}/resume`)).status, 204)
    return accountId
  }],
]

describe('a synchronisation started by a request', () => {
  for (const [how, abilities, start] of starters) {
    test(`${how}: "syncing", then idle, then the folders with their new lastSyncedAt`, needs(...abilities), async (t) => {
      const user = await freshUser(ctx.url)
      const channel = await openChannel(ctx.url, user.api.token!)
      t.after(() => channel.close())
      const before = new Map(((await user.api.get('/mail/folders')).body as any[]).map((f) => [f.id, f.lastSyncedAt as string | null]))
      const accountId = await start(user.api, user.accountId, user.email)
      const ofIt = (status: string) => (f: { type: string; data: any }) => f.type === 'account.updated' && f.data.id === accountId && f.data.syncStatus === status
      const syncing = await channel.next(ofIt('syncing'))
      const idle = await channel.next(ofIt('idle'), 3000, channel.frames.indexOf(syncing))
      assert.ok(idle.data.lastSyncedAt, 'the end carries the time of the synchronisation')
      // Every folder was synchronised by this synchronisation: later than before it, by its end at the latest.
      const syncedNow = (x: any) => x.lastSyncedAt && x.lastSyncedAt > (before.get(x.id) ?? '') && Date.parse(x.lastSyncedAt) <= Date.parse(idle.data.lastSyncedAt)
      const folders = await channel.next((f) => f.type === 'folders.updated' && f.data.accountId === accountId && f.data.folders.every(syncedNow), 3000, channel.frames.indexOf(syncing))
      assert.ok(folders.data.folders.some((x: any) => x.role === 'inbox'))
    })
  }

  test('a login the mail server refuses ends in "error" with the reason and leaves the folders as they were', needs('syncStates'), async (t) => {
    const { api, accountId } = await freshUser(ctx.url)
    const channel = await openChannel(ctx.url, api.token!)
    t.after(() => channel.close())
    const before = ((await api.get('/mail/folders')).body as any[]).filter((f) => f.accountId === accountId)
    await api.dev('POST', '/sync', { accountId, syncStatus: 'error', syncError: 'AUTHENTICATIONFAILED' })
    const at = channel.frames.length
    assert.equal((await api.post(`/mail/accounts/${accountId}/sync`)).status, 204)
    const failed = await channel.next((f) => f.type === 'account.updated' && f.data.id === accountId && f.data.syncStatus === 'error', 3000, at)
    assert.match(failed.data.syncError, /AUTHENTICATIONFAILED/)
    const after = ((await api.get('/mail/folders')).body as any[]).filter((f) => f.accountId === accountId)
    assert.deepEqual(after.map((f) => f.lastSyncedAt), before.map((f) => f.lastSyncedAt))
  })
})
