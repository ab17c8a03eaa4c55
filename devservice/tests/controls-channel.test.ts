// Channel controls: refused and closed connection attempts, "ready" held back, and frames or raw text sent
// to one user's sockets only.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import WebSocket from 'ws'
import { Api, freshUser, openChannel, useService } from './support.ts'

const ctx = useService()
const dev = () => new Api(ctx.url)
const wsUrl = () => ctx.url.replace(/^http/, 'ws') + '/api/v1/ws'

/** One connection attempt: "refused" (the upgrade answered with a status), or the close code it met. */
function attempt(token: string): Promise<string> {
  return new Promise((resolve) => {
    const socket = new WebSocket(wsUrl())
    socket.once('unexpected-response', (_request, response) => {
      resolve(`refused ${response.statusCode}`)
      socket.terminate()
    })
    socket.once('open', () => socket.send(JSON.stringify({ type: 'auth', token })))
    socket.once('message', (data) => {
      resolve(`frame ${JSON.parse(data.toString()).type}`)
      socket.close()
    })
    socket.once('close', (code) => resolve(`closed ${code}`))
    socket.once('error', () => {})
  })
}

describe('connection attempts', () => {
  const cases: [string, Record<string, unknown>, string][] = [
    ['refused', { mode: 'refuse', count: 3 }, 'refused 503'],
    ['closed at once', { mode: 'close', count: 2, code: 1013 }, 'closed 1013'],
  ]
  for (const [what, body, outcome] of cases) {
    test(`the next attempts are ${what}, then the channel opens; each attempt is logged`, async () => {
      const { api } = await freshUser(ctx.url)
      await dev().dev('DELETE', '/ws')
      await dev().dev('POST', '/ws/refuse', body)
      const outcomes: string[] = []
      for (let i = 0; i < (body.count as number) + 1; i++) outcomes.push(await attempt(api.token!))
      assert.deepEqual(outcomes, [...Array(body.count as number).fill(outcome), 'frame ready'])
      const { attempts } = (await dev().dev('GET', '/ws')).body
      assert.equal(attempts.length, (body.count as number) + 1)
      assert.equal(attempts.at(-1).outcome, 'accepted')
      assert.ok(attempts.every((a: any) => !Number.isNaN(Date.parse(a.at))))
    })
  }
})

describe('"ready" held back', () => {
  test('a signed-in socket waits without frames until the hold is lifted', async () => {
    const { api, accountId } = await freshUser(ctx.url)
    await dev().dev('POST', '/ws/ready', { hold: true })
    const channel = await openChannel(ctx.url, api.token!, false)
    try {
      // The authentication frame is on its way: ask until the service has taken it.
      let connections: any[] = []
      for (const deadline = Date.now() + 3000; !connections.some((c) => !c.ready) && Date.now() < deadline;) {
        connections = (await dev().dev('GET', '/ws')).body.connections
      }
      assert.ok(connections.some((c) => !c.ready), 'the connection waits for "ready"')
      await dev().dev('POST', '/deliver', { accountId, subject: 'Before ready', notify: false })
      assert.deepEqual(channel.frames, [], 'nothing before "ready"')
      assert.equal((await dev().dev('POST', '/ws/ready', { hold: false })).body.released, 1)
      await channel.next((f) => f.type === 'ready')
      await dev().dev('POST', '/deliver', { accountId, subject: 'After ready', notify: false })
      const arrived = await channel.next((f) => f.type === 'message.new')
      assert.equal(arrived.data.message.subject, 'After ready')
    } finally {
      channel.close()
    }
  })
})

describe('frames sent by a test', () => {
  test('a frame or raw text reaches every socket of the one user named, and no one else', async (t) => {
    const one = await freshUser(ctx.url)
    const other = await freshUser(ctx.url)
    const email = (await one.api.get('/me')).body.user.email
    const sockets = await Promise.all([one.api.token!, one.api.token!, other.api.token!].map(rawSocket))
    t.after(() => sockets.forEach((s) => s.socket.close()))
    const frame = { type: 'account.updated', data: { id: 'a-test', syncStatus: 'error', syncError: '<b>boom</b>' } }
    assert.deepEqual((await dev().dev('POST', '/ws/send', { user: email, frame })).body, { sent: 2 })
    assert.deepEqual((await dev().dev('POST', '/ws/send', { userId: (await one.api.get('/me')).body.user.id, raw: 'not json {' })).body, { sent: 2 })
    for (const s of sockets.slice(0, 2)) {
      await waitFor(() => s.texts.length === 3)
      assert.deepEqual(JSON.parse(s.texts[1]!), frame)
      assert.equal(s.texts[2], 'not json {')
    }
    assert.equal((await dev().dev('POST', '/ws/send', { user: 'nobody@pelimo.test', frame })).status, 404)
    // A last frame to the other user: once it arrived, anything meant for the first would have too.
    assert.deepEqual((await dev().dev('POST', '/ws/send', { user: (await other.api.get('/me')).body.user.email, raw: 'last' })).body, { sent: 1 })
    await waitFor(() => sockets[2]!.texts.includes('last'))
    assert.deepEqual(sockets[2]!.texts.slice(1), ['last'], 'the other user got only its own')
  })
})

/** A signed-in socket that keeps every text it receives, resolved once "ready" arrived. */
async function rawSocket(token: string): Promise<{ socket: WebSocket; texts: string[] }> {
  const socket = new WebSocket(wsUrl())
  const texts: string[] = []
  socket.on('message', (data) => texts.push(data.toString()))
  await new Promise((resolve, reject) => {
    socket.once('open', resolve)
    socket.once('error', reject)
  })
  socket.send(JSON.stringify({ type: 'auth', token }))
  await waitFor(() => texts.length > 0)
  assert.equal(JSON.parse(texts[0]!).type, 'ready')
  return { socket, texts }
}

/** Resolves once `ready()` holds, checking again after each turn of the event loop. */
function waitFor(ready: () => boolean): Promise<void> {
  return new Promise((resolve, reject) => {
    const deadline = Date.now() + 3000
    const check = () => {
      if (ready()) resolve()
      else if (Date.now() > deadline) reject(new Error('never happened'))
      else setImmediate(check)
    }
    check()
  })
}
