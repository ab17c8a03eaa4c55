import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import WebSocket from 'ws'
import { useService } from './support/service.ts'

const ctx = useService({ allowedOrigins: ['https://mail.example.test'] })

describe('browsers and the service', () => {
  test('loopback pages and the allowed origins may call it; other pages get no CORS grant', async () => {
    const cases: [string, boolean][] = [
      ['http://127.0.0.1:5173', true],
      ['http://localhost:4000', true],
      ['https://mail.example.test', true],
      ['https://evil.example.test', false],
    ]
    for (const [origin, allowed] of cases) {
      const preflight = await fetch(`${ctx.url}/api/v1/me`, { method: 'OPTIONS', headers: { Origin: origin, 'Access-Control-Request-Method': 'GET' } })
      assert.equal(preflight.status, 204)
      assert.equal(preflight.headers.get('access-control-allow-origin'), allowed ? origin : null, origin)
      const reply = await fetch(`${ctx.url}/api/v1/me`, { headers: { Origin: origin } })
      assert.equal(reply.status, 401)
      assert.equal(reply.headers.get('access-control-allow-origin'), allowed ? origin : null, origin)
    }
  })

  test('the WebSocket refuses other pages', async () => {
    const refused = new WebSocket(ctx.url.replace('http', 'ws') + '/api/v1/ws', { origin: 'https://evil.example.test' })
    refused.on('error', () => {})
    const status = await new Promise<number>((done) => refused.on('unexpected-response', (req, res) => {
      done(res.statusCode ?? 0)
      req.destroy()
    }))
    assert.equal(status, 403)
  })

  test('unknown operations and methods are told apart', async () => {
    const missing = await fetch(`${ctx.url}/api/v1/nothing/here`)
    assert.deepEqual([missing.status, ((await missing.json()) as any).error.code], [404, 'not_found'])
    const method = await fetch(`${ctx.url}/api/v1/me`, { method: 'PUT' })
    assert.deepEqual([method.status, ((await method.json()) as any).error.code], [405, 'method_not_allowed'])
    const notJson = await fetch(`${ctx.url}/api/v1/auth/login`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{' })
    assert.deepEqual([notJson.status, ((await notJson.json()) as any).error.code], [400, 'invalid_request'])
  })
})
