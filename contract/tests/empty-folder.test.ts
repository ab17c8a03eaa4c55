// Emptying the Trash and the Junk: every message goes for good, announced as other deletions are,
// in batches that a large folder reports one by one; no other folder can be emptied.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { EMPTY_BATCH } from '../records.ts'
import { Api, deliver, freshUser, openChannel, settled, state, useService } from './support.ts'

const ctx = useService()

async function folderOf(api: Api, accountId: string, role: string) {
  return ((await api.get('/mail/folders')).body as any[]).find((f) => f.accountId === accountId && f.role === role)
}

async function idsIn(api: Api, folderId: string): Promise<string[]> {
  return ((await api.get(`/mail/messages?folder=${folderId}&limit=200`)).body.items as any[]).map((m) => m.id)
}

describe('emptying a folder', () => {
  for (const role of ['trash', 'junk'] as const) {
    test(`the ${role} folder loses every message for good; the others keep theirs`, async (t) => {
      const { api, accountId, email } = await freshUser(ctx.url)
      const channel = await openChannel(ctx.url, api.token!)
      t.after(() => channel.close())
      const doomed = (await deliver({ accountId, role, subject: 'Old', count: 3, notify: false })).ids
      const kept = (await deliver({ accountId, role: 'inbox', subject: 'Keep me', notify: false })).ids
      const folder = await folderOf(api, accountId, role)
      assert.equal((await idsIn(api, folder.id)).length, 3)

      assert.deepEqual((await api.get(`/mail/folders/${folder.id}/empty`)).body, { count: 3 })
      const at = channel.frames.length
      const reply = await api.post(`/mail/folders/${folder.id}/empty`, {})
      assert.equal(reply.status, 200, JSON.stringify(reply.body))
      assert.deepEqual(reply.body, { deleted: 3 })
      assert.deepEqual(await idsIn(api, folder.id), [])
      for (const id of doomed) assert.equal((await api.get(`/mail/messages/${id}`)).status, 404)

      const announced = new Set<string>()
      await channel.next((f) => {
        if (f.type === 'messages.deleted') for (const id of f.data.ids) announced.add(id)
        return doomed.every((id) => announced.has(id))
      }, 5000, at)
      await channel.next((f) => f.type === 'folder.updated' && f.data.id === folder.id && f.data.unreadCount === 0, 5000, at)
      // A folder of one batch reports no steps.
      assert.equal(channel.frames.slice(at).filter((f) => f.type === 'folder.emptying').length, 0)

      await settled()
      const held = (await state(email)).messages
      assert.deepEqual(held.filter((m) => m.folderId === folder.id), [])
      assert.deepEqual(held.filter((m) => kept.includes(m.id)).map((m) => m.id), kept)
    })
  }

  test('an empty folder answers 0; other folders and other users\' folders are refused', async () => {
    const owner = await freshUser(ctx.url)
    const stranger = await freshUser(ctx.url)
    const trash = await folderOf(owner.api, owner.accountId, 'trash')
    const inbox = await folderOf(owner.api, owner.accountId, 'inbox')
    await deliver({ accountId: owner.accountId, role: 'inbox', subject: 'Stays', notify: false })

    assert.deepEqual((await owner.api.get(`/mail/folders/${trash.id}/empty`)).body, { count: 0 })
    assert.deepEqual((await owner.api.post(`/mail/folders/${trash.id}/empty`, {})).body, { deleted: 0 })
    assert.equal((await owner.api.get(`/mail/folders/${inbox.id}/empty`)).status, 400)
    assert.equal((await owner.api.post(`/mail/folders/${inbox.id}/empty`, {})).status, 400)
    assert.equal((await stranger.api.get(`/mail/folders/${trash.id}/empty`)).status, 404)
    assert.equal((await stranger.api.post(`/mail/folders/${trash.id}/empty`, {})).status, 404)
    assert.equal((await owner.api.post('/mail/folders/no-such-folder/empty', {})).status, 404)
    assert.equal((await idsIn(owner.api, inbox.id)).length >= 1, true)
  })

  test('a folder larger than one batch goes in steps, each reported with how far it got', async (t) => {
    const { api, accountId } = await freshUser(ctx.url)
    const total = EMPTY_BATCH + 1
    await deliver({ accountId, role: 'trash', subject: 'Bulk', count: total, notify: false })
    await settled()
    const trash = await folderOf(api, accountId, 'trash')
    const channel = await openChannel(ctx.url, api.token!)
    t.after(() => channel.close())

    const at = channel.frames.length
    assert.deepEqual((await api.post(`/mail/folders/${trash.id}/empty`, {})).body, { deleted: total })
    await channel.next((f) => f.type === 'folder.emptying' && f.data.deleted === total, 5000, at)
    const steps = channel.frames.slice(at).filter((f) => f.type === 'folder.emptying').map((f) => f.data)
    assert.deepEqual(steps, [
      { folderId: trash.id, deleted: EMPTY_BATCH, total },
      { folderId: trash.id, deleted: total, total },
    ])
    assert.deepEqual(await idsIn(api, trash.id), [])
  })
})
