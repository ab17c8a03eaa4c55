import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import WebSocket from 'ws'
import { Api, Channel, deliver, freshUser, needs, openChannel, PASSWORD, signIn, sleep, useService } from './support.ts'

const ctx = useService()

async function inboxOf(api: Api, accountId: string) {
  return ((await api.get('/mail/folders')).body as any[]).find((f) => f.accountId === accountId && f.role === 'inbox')
}

describe('the channel handshake', () => {
  test('an authentication frame with a valid token is answered with "ready"', async () => {
    const { api } = await freshUser(ctx.url, false)
    const channel = await openChannel(ctx.url, api.token!)
    assert.equal(channel.frames[0]?.type, 'ready')
    channel.close()
  })

  const refused: [string, string][] = [
    ['an unknown token', JSON.stringify({ type: 'auth', token: 'nope' })],
    ['a frame of another type', JSON.stringify({ type: 'hello' })],
    ['text that is not JSON', 'hello'],
  ]
  for (const [what, frame] of refused) {
    test(`${what} closes the socket without "ready"`, async () => {
      const socket = new WebSocket(ctx.url.replace('http', 'ws') + '/api/v1/ws')
      const channel = new Channel(socket)
      await new Promise((resolve) => socket.once('open', resolve))
      socket.send(frame)
      assert.equal(await channel.closed(), 4401)
      assert.deepEqual(channel.frames, [])
    })
  }

  test('a page of a foreign origin may not open the channel', async () => {
    const socket = new WebSocket(ctx.url.replace('http', 'ws') + '/api/v1/ws', { headers: { Origin: 'https://evil.example' } })
    const failure = await new Promise<string>((resolve) => {
      socket.once('error', (error) => resolve(error.message))
      socket.once('open', () => resolve('opened'))
    })
    assert.match(failure, /403/)
  })

  /** Two sessions of one user, each with its channel open. */
  async function twoSessions() {
    const { email } = await freshUser(ctx.url, false)
    const first = await signIn(ctx.url, { email, password: PASSWORD })
    const second = await signIn(ctx.url, { email, password: PASSWORD })
    return { first, second, doomed: await openChannel(ctx.url, second.token!), survivor: await openChannel(ctx.url, first.token!) }
  }

  test('revoking a session closes its channel and no other', async () => {
    const { first, second, doomed, survivor } = await twoSessions()
    const id = (await second.get('/me')).body.session.id
    assert.equal((await first.delete(`/me/sessions/${id}`)).status, 204)
    assert.equal(await doomed.closed(), 4401)
    assert.equal(survivor.closeCode, null)
    survivor.close()
  })

  test('dropping every channel from the service side closes them all', needs('channelControls'), async () => {
    const { survivor } = await twoSessions()
    const dropped = await new Api(ctx.url).dev('POST', '/ws/drop')
    assert.ok(dropped.body.dropped >= 1, 'dropped.body.dropped >= 1')
    await survivor.closed()
  })
})

describe('changes pushed to the user', () => {
  test('marking read pushes message.flags and folder.updated with the new unread count, after the reply', async () => {
    const { api, accountId } = await freshUser(ctx.url)
    const body = await deliver({ accountId, subject: 'Ping', notify: false })
    const channel = await openChannel(ctx.url, api.token!)
    const start = channel.frames.length
    await api.post('/mail/messages/actions', { ids: [body.message.id], action: 'read' })
    const flags = await channel.next((f) => f.type === 'message.flags', 3000, start)
    assert.deepEqual(flags.data, { id: body.message.id, seen: true, folderId: body.message.folderId })
    const folder = await channel.next((f) => f.type === 'folder.updated', 3000, start)
    assert.equal(folder.data.id, body.message.folderId)
    assert.equal(folder.data.unreadCount, (await inboxOf(api, accountId)).unreadCount)
    channel.close()
  })

  test('new mail pushes message.new with the row and notify, to every connection of that user only', async () => {
    const { api, accountId } = await freshUser(ctx.url)
    const stranger = await freshUser(ctx.url)
    const one = await openChannel(ctx.url, api.token!)
    const two = await openChannel(ctx.url, api.token!)
    const other = await openChannel(ctx.url, stranger.api.token!)
    await deliver({ accountId, subject: 'Fresh news', from: { name: 'Zoe', email: 'zoe@example.org' } })
    for (const channel of [one, two]) {
      const frame = await channel.next((f) => f.type === 'message.new')
      assert.equal(frame.data.notify, true)
      assert.equal(frame.data.message.subject, 'Fresh news')
      assert.equal(frame.data.message.from.email, 'zoe@example.org')
      assert.equal(frame.data.message.seen, false)
      await channel.next((f) => f.type === 'folder.updated' && f.data.unreadCount >= 1)
    }
    await sleep(100)
    assert.ok(!other.frames.some((f) => f.type === 'message.new'), 'no frame for another user')
    for (const channel of [one, two, other]) channel.close()
  })

  test('mail filed as junk arrives without notify, and pushes no notification', async () => {
    const { api, accountId } = await freshUser(ctx.url)
    const channel = await openChannel(ctx.url, api.token!)
    await deliver({ accountId, role: 'junk', subject: 'Win a prize', notify: true })
    const frame = await channel.next((f) => f.type === 'message.new')
    assert.equal(frame.data.notify, false)
    channel.close()
  })

  test('moving to the trash pushes messages.deleted and the moved row; read-all pushes folder.read', async () => {
    const { api, accountId } = await freshUser(ctx.url)
    const body = await deliver({ accountId, count: 3, notify: false })
    const channel = await openChannel(ctx.url, api.token!)
    await api.post('/mail/messages/actions', { ids: [body.message.id], action: 'trash' })
    const deleted = await channel.next((f) => f.type === 'messages.deleted')
    assert.deepEqual(deleted.data.ids, [body.message.id])
    const moved = await channel.next((f) => f.type === 'message.new')
    assert.equal(moved.data.notify, false)
    assert.notEqual(moved.data.message.folderId, body.message.folderId)
    const inbox = await inboxOf(api, accountId)
    const unread = ((await api.get(`/mail/messages?folder=${inbox.id}&unread=1&limit=50`)).body.items as any[]).map((m) => m.id)
    assert.equal(unread.length, inbox.unreadCount)
    assert.ok(!unread.includes(body.message.id), 'the trashed message left the inbox')
    const start = channel.frames.length
    await api.post('/mail/messages/read-all', { folderId: inbox.id })
    const read = await channel.next((f) => f.type === 'folder.read', 3000, start)
    assert.equal(read.data.folderId, inbox.id)
    assert.deepEqual([...read.data.ids].sort(), [...unread].sort())
    channel.close()
  })

  test('settings, muted senders and mailbox changes are pushed', async () => {
    const { api, accountId } = await freshUser(ctx.url)
    const channel = await openChannel(ctx.url, api.token!)
    await api.patch('/me/settings', { theme: 'dark' })
    assert.equal((await channel.next((f) => f.type === 'settings.updated')).data.theme, 'dark')
    await api.put('/me/muted-senders', { email: 'x@example.org', muted: true })
    await channel.next((f) => f.type === 'settings.updated' && f.data.mutedSenders.includes('x@example.org'))
    await api.patch(`/mail/accounts/${accountId}`, { displayName: 'Renamed' })
    const account = await channel.next((f) => f.type === 'account.updated' && f.data.displayName === 'Renamed')
    assert.equal(account.data.id, accountId)
    await api.post('/mail/folders', { accountId, name: 'Later' })
    const folders = await channel.next((f) => f.type === 'folders.updated')
    assert.equal(folders.data.accountId, accountId)
    assert.ok(folders.data.folders.some((f: any) => f.name === 'Later'), 'the new folder is in the list')
    channel.close()
  })

  test('a mailbox that fails to synchronise is pushed with its reason', needs('syncStates'), async () => {
    const { api, accountId } = await freshUser(ctx.url)
    const channel = await openChannel(ctx.url, api.token!)
    await new Api(ctx.url).dev('POST', '/sync', { accountId, syncStatus: 'error', syncError: 'Login refused' })
    await channel.next((f) => f.type === 'account.updated' && f.data.id === accountId && f.data.syncStatus === 'error' && f.data.syncError === 'Login refused')
    channel.close()
  })

  test('drafts push message.new, message.updated and messages.deleted; a reply pushes the answered flag', async () => {
    const { api, accountId } = await freshUser(ctx.url)
    const body = await deliver({ accountId, subject: 'Question', notify: false })
    const channel = await openChannel(ctx.url, api.token!)
    const draft = { accountId, mode: 'reply', to: [{ name: '', email: 'ann@example.org' }], cc: [], bcc: [], subject: 'Re: Question', text: 'Draft', html: '', replyTo: body.message.id }
    const saved = await api.post('/mail/drafts', draft)
    const created = await channel.next((f) => f.type === 'message.new')
    assert.equal(created.data.notify, false)
    assert.equal(created.data.message.id, saved.body.messageId)
    await api.put(`/mail/drafts/${saved.body.id}`, { ...draft, text: 'Better draft' })
    const updated = await channel.next((f) => f.type === 'message.updated')
    assert.equal(updated.data.message.id, saved.body.messageId)
    assert.equal(updated.data.message.snippet, 'Better draft')
    await api.post('/mail/send', { ...draft, text: 'Sent', draftId: saved.body.id })
    const answered = await channel.next((f) => f.type === 'message.flags' && f.data.answered === true)
    assert.equal(answered.data.id, body.message.id)
    const gone = await channel.next((f) => f.type === 'messages.deleted')
    assert.deepEqual(gone.data.ids, [saved.body.messageId])
    channel.close()
  })

  test('the frames of a change follow the reply of the request that made it', needs('faults'), async () => {
    const { api } = await freshUser(ctx.url)
    const channel = await openChannel(ctx.url, api.token!)
    await api.dev('POST', '/faults', { path: '/me/settings', mode: 'delay', delayMs: 400 })
    let frameAt = 0
    const frame = channel.next((f) => f.type === 'settings.updated').then(() => (frameAt = Date.now()))
    await api.patch('/me/settings', { previewLines: 3 })
    const replyAt = Date.now()
    await frame
    // Sent at once, the frame would have come about 400 ms before the reply.
    assert.ok(frameAt >= replyAt - 100, `frame ${replyAt - frameAt} ms before the reply`)
    channel.close()
  })

  test('a refused action pushes nothing', async () => {
    const { api } = await freshUser(ctx.url)
    const channel = await openChannel(ctx.url, api.token!)
    const start = channel.frames.length
    await api.post('/mail/messages/actions', { ids: ['m-unknown'], action: 'read' })
    await api.patch('/me/settings', { theme: 'neon' })
    await sleep(150)
    assert.deepEqual(channel.frames.slice(start), [])
    channel.close()
  })
})
