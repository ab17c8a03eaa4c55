// Request controls: held requests released to apply or to fail, a lost connection, an error after a delay,
// faults that match query parameters or one user, and knowing when the service is settled.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { Api, freshUser, openChannel, useService } from './support.ts'

const ctx = useService({ syncDelayMs: 60_000 })
const dev = () => new Api(ctx.url)

/** Waits until the service holds at least `min` requests; answers them. */
async function heldAtLeast(min: number): Promise<any[]> {
  const reply = await dev().dev('GET', `/held?min=${min}&timeoutMs=5000`)
  assert.equal(reply.body.reached, true, `expected ${min} held requests`)
  return reply.body.items
}

describe('held requests', () => {
  test('a held action waits, a later action overtakes it, and on release it is applied and answered', async () => {
    const { api, accountId } = await freshUser(ctx.url)
    const { body } = await dev().dev('POST', '/deliver', { accountId, notify: false })
    const id = body.message.id
    // New mailboxes start a (here minute-long) synchronisation: end them, so only the held request counts.
    await dev().dev('POST', '/sync/finish', {})
    const fault = (await dev().dev('POST', '/faults', { path: '/mail/messages/actions', method: 'POST', mode: 'hold' })).body
    const first = api.post('/mail/messages/actions', { ids: [id], action: 'flag' })
    const [held] = await heldAtLeast(1)
    assert.deepEqual([held.method, held.path, held.faultId], ['POST', '/api/v1/mail/messages/actions', fault.id])
    assert.equal((await api.get(`/mail/messages/${id}`)).body.flagged, false, 'nothing is done while held')
    assert.equal((await api.post('/mail/messages/actions', { ids: [id], action: 'read' })).status, 204, 'a later request overtakes it')
    assert.equal((await dev().dev('GET', '/settled')).body.settled, false)

    assert.equal((await dev().dev('POST', '/held/release', { id: held.id })).body.released, 1)
    assert.equal((await first).status, 204)
    const after = (await api.get(`/mail/messages/${id}`)).body
    assert.deepEqual([after.flagged, after.seen], [true, true])
    assert.equal((await dev().dev('GET', '/settled')).body.settled, true)
  })

  test('with holdReply the change is made and announced at once; only the reply waits for the release', async (t) => {
    const { api, accountId } = await freshUser(ctx.url)
    const channel = await openChannel(ctx.url, api.token!)
    t.after(() => channel.close())
    const { body } = await dev().dev('POST', '/deliver', { accountId, notify: false })
    await dev().dev('POST', '/faults', { path: '/mail/messages/actions', mode: 'hold', holdReply: true })
    let answered = false
    const pending = api.post('/mail/messages/actions', { ids: [body.message.id], action: 'flag' }).then((reply) => {
      answered = true
      return reply
    })
    const [held] = await heldAtLeast(1)
    assert.equal(held.replyOnly, true)
    await channel.next((f) => f.type === 'message.flags' && f.data.id === body.message.id && f.data.flagged === true)
    assert.equal((await api.get(`/mail/messages/${body.message.id}`)).body.flagged, true, 'done already')
    assert.equal(answered, false, 'the reply still waits')
    await dev().dev('POST', '/held/release', { id: held.id })
    assert.equal((await pending).status, 204)
  })

  const failures: [string, Record<string, unknown>, (outcome: { status?: number; code?: string; thrown?: string }) => void][] = [
    ['with a status and code', { action: 'fail', status: 503, code: 'maintenance' }, (o) => assert.deepEqual([o.status, o.code], [503, 'maintenance'])],
    ['by cutting the connection', { action: 'fail', network: true }, (o) => assert.equal(o.thrown, 'TypeError')],
  ]
  for (const [how, release, check] of failures) {
    test(`a held change released to fail ${how} changes nothing`, async () => {
      const { api, accountId } = await freshUser(ctx.url)
      const { body } = await dev().dev('POST', '/deliver', { accountId, notify: false })
      const fault = (await dev().dev('POST', '/faults', { path: '/mail/messages/actions', mode: 'hold', user: (await api.get('/me')).body.user.email })).body
      const pending = fetch(`${ctx.url}/api/v1/mail/messages/actions`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${api.token}`, 'Content-Type': 'application/json' },
        body: JSON.stringify({ ids: [body.message.id], action: 'read' }),
      }).then(
        async (reply) => ({ status: reply.status, code: ((await reply.json()) as any).error?.code as string }),
        (error: Error) => ({ thrown: error.name }),
      )
      await heldAtLeast(1)
      assert.equal((await dev().dev('POST', '/held/release', { faultId: fault.id, ...release })).body.released, 1)
      check(await pending)
      assert.equal((await api.get(`/mail/messages/${body.message.id}`)).body.seen, false)
    })
  }
})

describe('faults', () => {
  test('"reset" drops the connection before anything is done: the client sees a network failure', async () => {
    const { api } = await freshUser(ctx.url)
    await dev().dev('POST', '/faults', { path: '/me/settings', mode: 'reset' })
    const outcome = await fetch(`${ctx.url}/api/v1/me/settings`, {
      method: 'PATCH',
      headers: { Authorization: `Bearer ${api.token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ theme: 'dark' }),
    }).then(() => 'answered', (error: Error) => error.name)
    assert.equal(outcome, 'TypeError')
    assert.equal((await api.get('/me')).body.user.settings.theme, 'system')
  })

  test('"status" with delayMs answers the error only after the delay', async () => {
    const { api } = await freshUser(ctx.url)
    await dev().dev('POST', '/faults', { path: '/mail/folders', status: 500, delayMs: 250 })
    const started = performance.now()
    const reply = await api.get('/mail/folders')
    assert.equal(reply.status, 500)
    assert.ok(performance.now() - started >= 240, 'not before the delay')
  })

  test('query parameters and one user narrow a fault to the requests meant', async () => {
    const mine = await freshUser(ctx.url)
    const other = await freshUser(ctx.url)
    const folder = ((await mine.api.get('/mail/folders')).body as any[]).find((f) => f.role === 'inbox')
    const me = (await mine.api.get('/me')).body.user
    await dev().dev('POST', '/faults', { path: '/mail/messages', query: { deep: 1 }, userId: me.id, count: 5, status: 504, code: 'deep_down' })
    const otherFolder = ((await other.api.get('/mail/folders')).body as any[]).find((f) => f.role === 'inbox')
    const cases: [string, Api, string, number][] = [
      ['the user without deep', mine.api, `folder=${folder.id}&q=x`, 200],
      ['another user with deep', other.api, `folder=${otherFolder.id}&q=x&deep=1`, 200],
      ['the user with deep=0', mine.api, `folder=${folder.id}&q=x&deep=0`, 200],
      ['the user with deep=1', mine.api, `folder=${folder.id}&q=x&deep=1`, 504],
    ]
    for (const [who, api, query, status] of cases) assert.equal((await api.get(`/mail/messages?${query}`)).status, status, who)
    assert.equal((await dev().dev('GET', '/faults')).body.items[0].remaining, 4, 'only the matching request used the fault')
    await dev().dev('DELETE', '/faults')
  })
})

describe('settled', () => {
  test('a running synchronisation keeps the service unsettled until it is finished now', async () => {
    const { api, accountId } = await freshUser(ctx.url)
    const channel = await openChannel(ctx.url, api.token!)
    try {
      await dev().dev('POST', '/sync/finish', {})
      assert.equal((await dev().dev('GET', '/settled?wait=1')).body.settled, true)
      await api.post(`/mail/accounts/${accountId}/sync`)
      // This service's synchronisations take a minute: only the control ends this one in time.
      assert.equal((await dev().dev('GET', '/settled?wait=1&timeoutMs=100')).body.settled, false)
      assert.deepEqual((await dev().dev('POST', '/sync/finish', { accountId })).body, { finished: 1 })
      await channel.next((f) => f.type === 'account.updated' && f.data.id === accountId && f.data.syncStatus === 'idle')
      const settled = (await dev().dev('GET', '/settled?wait=1')).body
      assert.deepEqual(settled, { settled: true, pendingWork: 0, held: 0, inFlight: 0 })
      assert.deepEqual((await dev().dev('POST', '/sync/finish', { accountId })).body, { finished: 0 }, 'nothing left to finish')
    } finally {
      channel.close()
    }
  })
})
