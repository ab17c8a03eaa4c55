// The local service as the web app meets it in a browser: its own origin, its e-mail links, its channel.
import assert from 'node:assert/strict'
import { describe } from 'node:test'
import { browserTest, withServiceAndBrowser } from './support/browser.ts'

interface OutboxMail {
  kind: string
  link: string
  code: string
}

describe('the local service seen from a browser page', () => {
  const suite = withServiceAndBrowser()

  browserTest(() => suite.browser, 'the confirmation link of a sign-up e-mail opens the app at the service origin', async (page) => {
    await page.goto(suite.service.url + '/')
    const email = `browser-${Date.now()}@pelimo.test`
    const signup = await page.evaluate(async (address) => {
      const reply = await fetch('/api/v1/auth/signup', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ email: address, password: 'a long enough password', displayName: '', device: { name: 'Chrome on Linux', platform: 'web' } }),
      })
      return { status: reply.status, body: await reply.json() }
    }, email)
    assert.equal(signup.status, 201)
    assert.equal(signup.body.verificationDelivery, 'sent')
    const outbox = await suite.service.control<{ items: OutboxMail[] }>('GET', `/outbox?to=${encodeURIComponent(email)}`)
    const mail = outbox.items.find((m) => m.kind === 'verification')!
    assert.ok(mail.link.startsWith(`${suite.service.url}/verify?token=`), mail.link)
    const reply = await page.goto(mail.link)
    assert.equal(reply?.status(), 200)
    await page.getByTestId('app-root').waitFor()
  })

  browserTest(() => suite.browser, 'a page of the service origin signs in, opens the channel and hears of new mail', async (page) => {
    await page.goto(suite.service.url + '/')
    const frames = await page.evaluate(async () => {
      const login = await fetch('/api/v1/auth/login', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ email: 'demo@pelimo.test', password: 'pelimo-demo', device: { name: 'Chrome on Linux', platform: 'web' } }),
      }).then((r) => r.json())
      const socket = new WebSocket(location.origin.replace(/^http/, 'ws') + '/api/v1/ws')
      const seen: string[] = []
      ;(window as unknown as { __frames: string[] }).__frames = seen
      await new Promise<void>((resolve) => {
        socket.onopen = () => socket.send(JSON.stringify({ type: 'auth', token: login.token }))
        socket.onmessage = (event) => {
          const frame = JSON.parse(event.data)
          seen.push(frame.type)
          if (frame.type === 'ready') resolve()
        }
      })
      return seen
    })
    assert.deepEqual(frames, ['ready'])
    await suite.service.control('POST', '/deliver', { subject: 'Hello from a test', notify: true })
    await page.waitForFunction(() => (window as unknown as { __frames: string[] }).__frames.includes('message.new'))
  })
})
