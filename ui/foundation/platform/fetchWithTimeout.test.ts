import { afterAll, beforeAll, expect, test } from 'vitest'
import { fetchWithTimeout, RequestTimeoutError } from './fetchWithTimeout'
import { sendJson, startTestPeer, type TestPeer } from './testPeer'

let peer: TestPeer
beforeAll(async () => {
  peer = await startTestPeer((_req, res) => sendJson(res, 200, { ok: 1 }))
})
afterAll(() => peer.close())

class CountingSignal {
  readonly controller = new AbortController()
  added = 0
  removed = 0
  get signal(): AbortSignal {
    const signal = this.controller.signal
    const add = signal.addEventListener.bind(signal)
    const remove = signal.removeEventListener.bind(signal)
    signal.addEventListener = (...args: Parameters<AbortSignal['addEventListener']>) => {
      this.added += 1
      add(...args)
    }
    signal.removeEventListener = (...args: Parameters<AbortSignal['removeEventListener']>) => {
      this.removed += 1
      remove(...args)
    }
    return signal
  }
}

test('listens to the caller signal once and lets go of it after the exchange', async () => {
  const counting = new CountingSignal()
  const text = await fetchWithTimeout(`${peer.origin}/x`, { signal: counting.signal }, (r) => r.text(), 2000)
  expect(JSON.parse(text)).toEqual({ ok: 1 })
  expect([counting.added, counting.removed]).toEqual([1, 1])
  // Aborting afterwards must not disturb anything: the exchange is over.
  counting.controller.abort()
})

test('the time limit raises RequestTimeoutError while the reader is still waiting', async () => {
  peer.handle((_req, res) => {
    res.writeHead(200, { 'Content-Length': '10' })
    res.write('12345')
  })
  const outcome = await fetchWithTimeout(`${peer.origin}/slow`, {}, (r) => r.text(), 100).catch((e: unknown) => e)
  expect(outcome).toBeInstanceOf(RequestTimeoutError)
  expect(outcome).toMatchObject({ name: 'RequestTimeoutError', message: 'The server did not respond in time' })
})

test('a caller abort inside the time limit fails as an AbortError with its own message', async () => {
  peer.handle(() => undefined)
  const controller = new AbortController()
  setTimeout(() => controller.abort(), 30)
  const outcome = await fetchWithTimeout(`${peer.origin}/hang`, { signal: controller.signal }, (r) => r.text(), 5000).catch(
    (e: unknown) => e,
  )
  expect(outcome).toMatchObject({ name: 'AbortError', message: 'Request aborted' })
})
