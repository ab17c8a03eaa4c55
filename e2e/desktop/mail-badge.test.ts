// The inbox unread count on the launcher icon, from the mail store inside the real shell: it reaches
// the launcher-entry peer when the workspace opens and follows a message being read.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { mailUser } from '../support/mailUser.ts'
import type { RunningService } from '../support/service.ts'
import { waitFor, type DesktopApp } from './support/desktop.ts'
import type { Peer } from './support/peers.ts'
import { launchWithPeer, openMailAs, type DesktopWithPeer } from './support/setups.ts'

describe('launcher badge from the mail store', () => {
  let desktop: DesktopWithPeer | undefined
  let service: RunningService
  let app: DesktopApp
  let listener: Peer
  before(async () => {
    desktop = await launchWithPeer('launcher_entry_listener.py', { PELIMO_EMAIL_VERIFICATION: '0', PELIMO_SYNC_DELAY_MS: '0' })
    ;({ service, app, peer: listener } = desktop)
  })
  after(() => desktop?.stop())

  const badge = (count: number, since: number) =>
    listener.next((e) => e.event === 'update' && (e.properties as { count?: number } | undefined)?.count === count, { since })

  test('the inbox unread count reaches the launcher entry and drops when a message is read', async () => {
    const user = await mailUser(service, 'desktop-badge')
    const delivered = await service.control<{ ids: string[] }>('POST', '/deliver', { accountId: user.accountId, count: 3, subject: 'Unread' })
    const folders = (await user.call('GET', '/mail/folders')) as unknown as { role: string; unreadCount: number }[]
    const unread = folders.filter((f) => f.role === 'inbox').reduce((sum, f) => sum + f.unreadCount, 0)
    assert.ok(unread >= 3)
    const since = listener.events.length
    await openMailAs(app, user.token)
    const first = await badge(unread, since)
    assert.deepEqual(first.properties, { count: unread, 'count-visible': true })

    // The user opens a message: it is marked read and the badge follows at once.
    let after = listener.events.length
    await waitFor('a row', async () => app.execute<boolean>(`return document.querySelector('[role="option"]') !== null`))
    await app.execute(`document.querySelector('[role="option"]').click()`)
    const one = await badge(unread - 1, after)
    assert.deepEqual(one.properties, { count: unread - 1, 'count-visible': unread - 1 > 0 })

    // Read on another device: the service announces it and the badge follows again.
    after = listener.events.length
    await user.call('POST', '/mail/messages/actions', { ids: delivered.ids, action: 'read' })
    const rest = await badge(unread - 3, after)
    assert.deepEqual(rest.properties, { count: unread - 3, 'count-visible': unread - 3 > 0 })
  })
})
