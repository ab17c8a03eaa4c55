import { describe, expect, test } from 'vitest'
import { reactive } from 'vue'
import type { AccountChanges, MailAccount } from '@/foundation/platform/records'
import { ServiceError } from '@/foundation/platform/serviceError'
import { editMailbox } from './mailboxEdit'

function account(): MailAccount {
  return {
    id: 'a1',
    email: 'me@example.test',
    displayName: 'Home',
    senderName: 'Me',
    color: '',
    provider: 'custom',
    authType: 'password',
    syncStatus: 'idle',
    syncError: '',
    pausedReason: '',
    lastSyncedAt: null,
  } as MailAccount
}

/** A service whose replies the test releases one by one, in any order. */
function heldService(record: () => MailAccount) {
  const pending: Array<{ changes: AccountChanges; settle: (ok: boolean) => void }> = []
  const update = (_id: string, changes: AccountChanges) =>
    new Promise<MailAccount>((resolve, reject) => {
      pending.push({
        changes,
        settle: (ok) => (ok ? resolve({ ...record(), ...changes, syncStatus: 'syncing' } as MailAccount) : reject(new ServiceError('refused', 400, 'bad_request'))),
      })
    })
  return { pending, update }
}

describe('editing a mailbox', () => {
  test('the change shows at once and stays when the service accepts it', async () => {
    const store = reactive({ accounts: [account()] })
    const service = heldService(() => account())
    const done = editMailbox('a1', { displayName: 'Work' }, { current: () => store.accounts[0], update: service.update })
    expect(store.accounts[0]!.displayName).toBe('Work')
    service.pending[0]!.settle(true)
    await done
    expect(store.accounts[0]!.displayName).toBe('Work')
    // Only the edited member comes from the reply: a sync state in it would overwrite realtime news.
    expect(store.accounts[0]!.syncStatus).toBe('idle')
  })

  test('a refusal restores only the refused member, not a colour that succeeded meanwhile', async () => {
    const store = reactive({ accounts: [account()] })
    const service = heldService(() => account())
    const deps = { current: () => store.accounts[0], update: service.update }
    const rename = editMailbox('a1', { displayName: 'Work' }, deps)
    const recolour = editMailbox('a1', { color: 'oklch(0.62 0.19 25)' }, deps)
    service.pending[1]!.settle(true)
    await recolour
    service.pending[0]!.settle(false)
    await expect(rename).rejects.toBeInstanceOf(ServiceError)
    expect(store.accounts[0]!.displayName).toBe('Home')
    expect(store.accounts[0]!.color).toBe('oklch(0.62 0.19 25)')
  })

  test('an older edit refused after a newer edit of the same member leaves the newer value', async () => {
    const store = reactive({ accounts: [account()] })
    const service = heldService(() => account())
    const deps = { current: () => store.accounts[0], update: service.update }
    const first = editMailbox('a1', { displayName: 'Work' }, deps)
    const second = editMailbox('a1', { displayName: 'Office' }, deps)
    service.pending[1]!.settle(true)
    await second
    service.pending[0]!.settle(false)
    await expect(first).rejects.toBeInstanceOf(ServiceError)
    expect(store.accounts[0]!.displayName).toBe('Office')
  })

  test('an older reply arriving last does not revert a newer accepted edit', async () => {
    const store = reactive({ accounts: [account()] })
    const service = heldService(() => account())
    const deps = { current: () => store.accounts[0], update: service.update }
    const first = editMailbox('a1', { senderName: 'A' }, deps)
    const second = editMailbox('a1', { senderName: 'B' }, deps)
    service.pending[1]!.settle(true)
    await second
    service.pending[0]!.settle(true)
    await first
    expect(store.accounts[0]!.senderName).toBe('B')
  })

  test('the list replaced while the request runs: the refusal is undone on the new record', async () => {
    const store = reactive({ accounts: [account()] })
    const service = heldService(() => account())
    const done = editMailbox('a1', { color: 'x' }, { current: () => store.accounts.find((a) => a.id === 'a1'), update: service.update })
    store.accounts = [{ ...account(), color: 'x' }]
    service.pending[0]!.settle(false)
    await expect(done).rejects.toBeInstanceOf(ServiceError)
    expect(store.accounts[0]!.color).toBe('')
  })
})
