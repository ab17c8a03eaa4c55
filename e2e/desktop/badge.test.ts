// The unread count on the launcher icon: the launcher-entry signal docks listen to.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { APP_ID, type DesktopApp } from './support/desktop.ts'
import { startPeer, type Peer } from './support/peers.ts'
import { launchWithPeer, type DesktopWithPeer } from './support/setups.ts'

describe('launcher badge', () => {
  let desktop: DesktopWithPeer | undefined
  let app: DesktopApp
  let listener: Peer
  before(async () => {
    desktop = await launchWithPeer('launcher_entry_listener.py')
    ;({ app, peer: listener } = desktop)
  })
  after(() => desktop?.stop())

  const nextUpdate = (since: number) => listener.next((e) => e.event === 'update', { since })

  test('counts are announced for the desktop entry; 0 hides the badge, large counts stay whole', async () => {
    for (const [count, visible] of [
      [7, true],
      [0, false],
      [1500, true],
      [4294967295, true],
    ] as const) {
      const since = listener.events.length
      assert.deepEqual(await app.invoke('set_badge', { count }), { ok: true, value: null })
      const update = await nextUpdate(since)
      assert.equal(update.app_uri, `application://${APP_ID}.desktop`)
      assert.deepEqual(update.properties, { count, 'count-visible': visible })
    }
  })

  test('refused counts leave the badge as it was', async () => {
    const since = listener.events.length
    for (const count of [-1, 2.5]) {
      const answer = await app.invoke('set_badge', { count })
      assert.equal(answer.ok, false)
      assert.equal(
        answer.error,
        'invalid argument `count` of command `set_badge`: expected an integer from 0 to 4294967295',
      )
    }
    assert.deepEqual(await app.invoke('set_badge', { count: 3 }), { ok: true, value: null })
    // The first announcement after the refusals is the 3: nothing was sent for them.
    const update = await nextUpdate(since)
    assert.deepEqual(update.properties, { count: 3, 'count-visible': true })
  })

  test('a dock that starts after the last change asks and gets the current count', async () => {
    const entries = async () => {
      const owner = await app.busOwner()
      assert.ok(owner, 'the application owns its bus name')
      const dock = await startPeer('launcher_entry_query.py', app.bus.address, [owner])
      try {
        return dock.events.filter((e) => e.event === 'entry')
      } finally {
        await dock.stop()
      }
    }
    for (const [count, visible] of [
      [42, true],
      [0, false],
    ] as const) {
      const since = listener.events.length
      assert.deepEqual(await app.invoke('set_badge', { count }), { ok: true, value: null })
      // The announcement has gone out: whatever the dock asks after it sees this count.
      await nextUpdate(since)
      const found = await entries()
      assert.equal(found.length, 1)
      assert.equal(found[0]!.app_uri, `application://${APP_ID}.desktop`)
      assert.deepEqual(found[0]!.properties, { count, 'count-visible': visible })
    }
  })
})
