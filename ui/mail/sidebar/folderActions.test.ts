import { createPinia, setActivePinia } from 'pinia'
import { afterAll, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest'

// The service client reads local storage once, when it loads: give it one first.
await vi.hoisted(async () => {
  const { MemoryStorage } = await import('@/foundation/platform/testPeer')
  ;(globalThis as { localStorage?: Storage }).localStorage = new MemoryStorage()
})

const { useUiStore } = await import('@/foundation/ui')
const { api } = await import('@/foundation/platform/serviceClient')
const { sendJson, startTestPeer } = await import('@/foundation/platform/testPeer')
const { useMailStore } = await import('@/mail/store/mail')
const { useFolderActions } = await import('./folderActions')
type Folder = import('@/foundation/platform/records').Folder

let peer: Awaited<ReturnType<typeof startTestPeer>>

const folder = (id: string, name: string, role: Folder['role'] = ''): Folder => ({
  id, accountId: 'a1', name, delimiter: '/', displayName: name, role, sortOrder: 100, selectable: true, unreadCount: 0,
})
const account = { id: 'a1', email: 'me@example.com', displayName: '', senderName: '', color: '', provider: '', authType: 'password', syncStatus: 'idle', syncError: '', pausedReason: '' }

beforeAll(async () => {
  peer = await startTestPeer()
  api.setServer(peer.origin)
  api.setToken('t1')
})
afterAll(() => peer.close())

/** A service that answers folder changes with `status` and lists the account and its folders. */
function service(status = 200, message = '') {
  peer.handle((req, res) => {
    if (req.url === '/api/v1/mail/accounts') return sendJson(res, 200, [account])
    if (req.url === '/api/v1/mail/folders' && req.method === 'GET') return sendJson(res, 200, [folder('f1', 'Work')])
    if (status !== 200) return sendJson(res, status, { error: { code: 'refused', message } })
    res.writeHead(204).end()
  })
}

/** Answers the prompt the action puts up, once it is up. */
async function answer(text: string | null): Promise<{ title: string; value: string; danger: boolean; label?: string }> {
  const ui = useUiStore()
  await vi.waitFor(() => expect(ui.prompt).not.toBeNull())
  const prompt = ui.prompt!
  const shown = { title: prompt.title, value: prompt.value, danger: prompt.danger, label: prompt.label }
  prompt.resolve(text)
  return shown
}

const changes = () => peer.requests.filter((r) => !(r.method === 'GET')).map((r) => [r.method, r.url, r.body ? JSON.parse(r.body) : null])
const reloads = () => peer.requests.filter((r) => r.method === 'GET' && r.url === '/api/v1/mail/folders').length

beforeEach(() => {
  setActivePinia(createPinia())
  peer.requests.length = 0
})

describe('folder management from the sidebar', () => {
  test.each([
    { case: 'a top-level folder', parent: null, title: 'New folder', body: { accountId: 'a1', name: 'Reports' } },
    { case: 'a subfolder', parent: folder('f1', 'Work'), title: 'New subfolder', body: { accountId: 'a1', name: 'Reports', parentId: 'f1' } },
  ])('creating $case asks for the name, sends it trimmed and reloads the folders', async ({ parent, title, body }) => {
    service()
    const done = useFolderActions(() => undefined).create('a1', parent)
    expect(await answer('  Reports ')).toMatchObject({ title, label: 'Folder name', value: '' })
    await done
    expect(changes()).toEqual([['POST', '/api/v1/mail/folders', body]])
    expect(reloads()).toBe(1)
  })

  test.each([
    { case: 'cancelled', reply: null },
    { case: 'blank', reply: '   ' },
    { case: 'the current name', reply: 'Work' },
  ])('a rename answered $case sends nothing', async ({ reply }) => {
    service()
    const done = useFolderActions(() => undefined).rename(folder('f1', 'Work'))
    expect((await answer(reply)).value).toBe('Work')
    await done
    expect(peer.requests).toEqual([])
  })

  test('deleting the open folder asks with the destructive style, then shows All Inboxes', async () => {
    service()
    const mail = useMailStore()
    mail.selection = { kind: 'folder', folderId: 'f1' }
    const select = vi.fn()
    const done = useFolderActions(select).remove(folder('f1', 'Work'))
    expect(await answer('')).toMatchObject({ title: 'Delete folder “Work” and the messages in it?', danger: true, label: undefined })
    await done
    expect(changes()).toEqual([['DELETE', '/api/v1/mail/folders/f1', null]])
    expect(select).toHaveBeenCalledWith({ kind: 'unified', role: 'inbox' })
  })

  test('a refused change shows the service\'s message and reloads nothing', async () => {
    service(409, 'A folder with this name exists')
    const done = useFolderActions(() => undefined).rename(folder('f1', 'Work'))
    await answer('Projects')
    await done
    expect(changes()).toEqual([['PATCH', '/api/v1/mail/folders/f1', { name: 'Projects' }]])
    expect(reloads()).toBe(0)
    expect(useUiStore().toasts.map((toast) => [toast.kind, toast.text])).toEqual([['error', 'A folder with this name exists']])
  })
})
