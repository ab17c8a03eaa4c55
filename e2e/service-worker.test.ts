// The web application's service worker in Chromium: offline start, cache replacement by a new
// build, push notifications from the service, and clicks on them. Chromium shows web
// notifications through the desktop's notification server, so a private session bus with a test
// notification server stands in for the desktop; a click there is the real, trusted click.
import assert from 'node:assert/strict'
import { spawn, type ChildProcess } from 'node:child_process'
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { chromium, type BrowserContext, type Page } from 'playwright-core'
import { startPeer, type Peer } from './desktop/support/peers.ts'
import { serviceCall } from './support/accounts.ts'
import { CHROMIUM_ARGS, chromiumPath } from './support/browser.ts'
import { makeUser, openSignedIn, type MadeUser } from './support/operator.ts'
import { repoRoot, startService, TEST_PORT, type RunningService } from './support/service.ts'

const CACHE_NAME = 'pelimo-shell-v3'
// A second origin for the tests that stop their service or change its build.
const BUILD_PORT = String(TEST_PORT + 2)

interface PushDelivery {
  userId: string
  kind: string
  key: string
  payload: { title: string; body: string; id: string; folderId: string; userId: string }
}

// The browser cannot reach a real push service here, so its push manager hands out a subscription
// of the form a push service gives and remembers it across page loads, as the browser would.
// (A script text: the test runner's compiler decorates functions with helpers the page lacks.)
const stubPushService = `(() => {
  const KEY = 'e2e.pushSubscription'
  const make = (json) => ({
    endpoint: json.endpoint,
    expirationTime: null,
    options: { userVisibleOnly: true, applicationServerKey: null },
    getKey: () => null,
    toJSON: () => json,
    unsubscribe: async () => {
      localStorage.removeItem(KEY)
      return true
    },
  })
  PushManager.prototype.getSubscription = async function () {
    const raw = localStorage.getItem(KEY)
    return raw ? make(JSON.parse(raw)) : null
  }
  PushManager.prototype.subscribe = async function () {
    const json = { endpoint: 'https://push.example.net/send/' + crypto.randomUUID(), expirationTime: null, keys: { p256dh: 'BPk', auth: 'AAA' } }
    localStorage.setItem(KEY, JSON.stringify(json))
    return make(json)
  }
})()`

async function startBus(): Promise<{ address: string; daemon: ChildProcess }> {
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--print-address'], { stdio: ['ignore', 'pipe', 'ignore'] })
  const address = await new Promise<string>((resolve, reject) => {
    let text = ''
    daemon.stdout!.on('data', (chunk: Buffer) => {
      text += chunk.toString()
      if (text.includes('\n')) resolve(text.trim())
    })
    daemon.once('exit', (code) => reject(new Error(`dbus-daemon ended (${code})`)))
  })
  return { address, daemon }
}

/** Waits until the page is controlled by an activated worker. */
async function workerInControl(page: Page): Promise<void> {
  await page.evaluate(async () => {
    await navigator.serviceWorker.ready
    if (!navigator.serviceWorker.controller) {
      await new Promise((resolve) => navigator.serviceWorker.addEventListener('controllerchange', resolve, { once: true }))
    }
  })
}

function cacheContents(page: Page): Promise<Record<string, string[]>> {
  return page.evaluate(async () => {
    const result: Record<string, string[]> = {}
    for (const name of await caches.keys()) {
      result[name] = (await (await caches.open(name)).keys()).map((r) => new URL(r.url).pathname + new URL(r.url).search)
    }
    return result
  })
}

function buildFiles(dir: string): string[] {
  const source = readFileSync(join(dir, 'sw.js'), 'utf8')
  return JSON.parse(/const BUILD_FILES = (\[[^\]]*\])/.exec(source)![1]!) as string[]
}

describe('the service worker in a browser', () => {
  let service: RunningService
  let context: BrowserContext
  let bus: { address: string; daemon: ChildProcess }
  let notifications: Peer
  const scratch = mkdtempSync(join(tmpdir(), 'pelimo-sw-'))

  before(async () => {
    service = await startService({ PELIMO_EMAIL_VERIFICATION: '0' })
    bus = await startBus()
    notifications = await startPeer('notification_server.py', bus.address)
    // Notifications belong to a profile; a persistent one is the profile a click is routed to.
    context = await chromium.launchPersistentContext(join(scratch, 'profile'), {
      executablePath: chromiumPath(),
      headless: true,
      args: CHROMIUM_ARGS,
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address },
      locale: 'en-US',
      timezoneId: 'Europe/Helsinki',
    })
    await context.grantPermissions(['notifications'], { origin: service.url })
    await context.addInitScript({ content: stubPushService })
  })

  after(async () => {
    await context?.close()
    await notifications?.stop()
    bus?.daemon.kill()
    await service?.stop()
    rmSync(scratch, { recursive: true, force: true })
  })

  /** A copy of the build served by its own service, so a test may stop it or change the build. */
  async function servedCopy(name: string): Promise<{ dir: string; url: string; start: () => Promise<RunningService> }> {
    const dir = join(scratch, name)
    cpSync(join(repoRoot, 'ui', 'dist'), dir, { recursive: true })
    return { dir, url: `http://127.0.0.1:${BUILD_PORT}`, start: () => startService({ PELIMO_UI_DIR: dir }, BUILD_PORT) }
  }

  test('after one visit the start page and its scripts open with the service stopped', async () => {
    const copy = await servedCopy('offline')
    const running = await copy.start()
    const page = await context.newPage()
    try {
      await page.goto(`${copy.url}/mail`)
      await page.getByTestId('app-root').waitFor()
      await workerInControl(page)
      const stored = (await cacheContents(page))[CACHE_NAME] ?? []
      for (const file of ['/', ...buildFiles(copy.dir)]) assert.ok(stored.includes(file), `${file} is cached`)
      await running.stop()

      const errors: string[] = []
      page.on('pageerror', (error) => errors.push(error.message))
      const fromWorker: string[] = []
      page.on('response', (r) => {
        if (r.fromServiceWorker()) fromWorker.push(new URL(r.url()).pathname)
      })
      const reply = await page.goto(`${copy.url}/mail/inbox`)
      assert.equal(reply?.status(), 200)
      await page.getByTestId('app-root').waitFor()
      // Without its service the page still starts: the sign-in screen of the cached build.
      await page.getByRole('button', { name: 'Sign in' }).waitFor()
      assert.ok(fromWorker.some((path) => /^\/assets\/index-.*\.js$/.test(path)), JSON.stringify(fromWorker))
      // The API is never answered from the cache.
      const api = await page.evaluate(() => fetch('/api/v1/me').then((r) => `status ${r.status}`, (e: Error) => e.name))
      assert.equal(api, 'TypeError')
      assert.deepEqual(errors, [])
    } finally {
      await page.close()
      await running.stop()
    }
  })

  test("a new build's cache replaces the old one once its worker activates", async () => {
    const copy = await servedCopy('rebuild')
    let running = await copy.start()
    const page = await context.newPage()
    try {
      await page.goto(`${copy.url}/mail`)
      await workerInControl(page)
      assert.ok(Object.keys(await cacheContents(page)).includes(CACHE_NAME))

      // The next build names its cache anew.
      await running.stop()
      const worker = join(copy.dir, 'sw.js')
      writeFileSync(worker, readFileSync(worker, 'utf8').replace(`'${CACHE_NAME}'`, "'pelimo-shell-v4'"))
      running = await copy.start()
      await page.reload()
      const state = await page.evaluate(async () => {
        const registration = (await navigator.serviceWorker.getRegistration())!
        await registration.update()
        const next = registration.installing ?? registration.waiting ?? registration.active
        if (!next || next.state === 'activated') return next?.state
        return new Promise<string>((resolve) =>
          next.addEventListener('statechange', () => {
            if (next.state === 'activated' || next.state === 'redundant') resolve(next.state)
          }),
        )
      })
      assert.equal(state, 'activated')
      const contents = await cacheContents(page)
      assert.deepEqual(Object.keys(contents), ['pelimo-shell-v4'])
      assert.ok(contents['pelimo-shell-v4']!.includes('/'))
    } finally {
      await page.close()
      await running.stop()
    }
  })

  describe('push', () => {
    let owner: MadeUser
    let operator: MadeUser
    let delivery: PushDelivery

    before(async () => {
      owner = await makeUser(service, 'pushed', { mailbox: true })
      operator = await makeUser(service, 'push-operator', { admin: true })
    })

    const pushDevices = async (userId: string) =>
      (await serviceCall(service.url, 'GET', `/admin/users/${userId}`, undefined, operator.token)).pushDevices

    async function pushToWorker(page: Page, payload: unknown): Promise<void> {
      const cdp = await context.newCDPSession(page)
      try {
        const found = new Promise<string>((resolve) =>
          cdp.on('ServiceWorker.workerRegistrationUpdated', (event) => {
            const match = event.registrations.find((r) => r.scopeURL === `${service.url}/` && !r.isDeleted)
            if (match) resolve(match.registrationId)
          }),
        )
        await cdp.send('ServiceWorker.enable')
        const registrationId = await found
        await cdp.send('ServiceWorker.deliverPushMessage', { origin: service.url, registrationId, data: JSON.stringify(payload) })
      } finally {
        await cdp.detach()
      }
    }

    test('the service pushes new mail to a subscribed browser and the notification opens the message in the open tab', async () => {
      const page = await context.newPage()
      try {
        await openSignedIn(page, service, owner, '/mail')
        await page.getByTestId('app-root').waitFor()
        await workerInControl(page)
        // What the settings' push switch does: subscribe the browser, hand the subscription over.
        const subscription = await page.evaluate(async () => {
          const registration = await navigator.serviceWorker.ready
          const made = await registration.pushManager.subscribe({ userVisibleOnly: true })
          return made.toJSON()
        })
        await serviceCall(service.url, 'POST', '/push/subscribe', { kind: 'webpush', subscription }, owner.token)

        const sent = await service.control<{ message: { id: string } }>('POST', '/deliver', {
          accountId: owner.accountId,
          from: { name: 'Mallory', email: 'mallory@example.com' },
          subject: 'Quarterly <b>numbers</b>',
        })
        const deliveries = (await service.control<{ items: PushDelivery[] }>('GET', '/push')).items
        delivery = deliveries.find((d) => d.payload.id === sent.message.id)!
        assert.ok(delivery, 'the service recorded a web push for the new message')
        assert.equal(delivery.key, subscription.endpoint)
        assert.equal(delivery.kind, 'webpush')

        await page.evaluate(() => ((window as unknown as { tabMarker: string }).tabMarker = 'still here'))
        const since = notifications.events.length
        await pushToWorker(page, delivery.payload)
        const shown = await notifications.next((e) => e.event === 'notify', { since })
        assert.equal(shown.summary, delivery.payload.title)
        assert.match(String(shown.body), /Quarterly <b>numbers<\/b>|Quarterly &lt;b&gt;numbers&lt;\/b&gt;/)
        const listed = await page.evaluate(async () =>
          (await (await navigator.serviceWorker.ready).getNotifications()).map((n) => ({ tag: n.tag, data: n.data as unknown })),
        )
        const address = `/mail/${delivery.payload.folderId}/${delivery.payload.id}?user=${owner.id}`
        assert.deepEqual(listed.at(-1), { tag: delivery.payload.id, data: address })

        await notifications.command({ cmd: 'click', id: shown.id })
        await page.waitForURL((url) => url.pathname === `/mail/${delivery.payload.folderId}/${delivery.payload.id}`)
        assert.equal(await page.evaluate(() => (window as unknown as { tabMarker?: string }).tabMarker), 'still here')
      } finally {
        await page.close()
      }
    })

    test('with no tab open a click opens one at the message', async () => {
      assert.ok(delivery, 'needs the delivery of the previous test')
      const page = await context.newPage()
      await openSignedIn(page, service, owner, '/mail')
      await workerInControl(page)
      const since = notifications.events.length
      await pushToWorker(page, { ...delivery.payload, title: 'Second' })
      const shown = await notifications.next((e) => e.event === 'notify' && e.summary === 'Second', { since })
      for (const open of context.pages()) await open.close()

      const opened = context.waitForEvent('page')
      await notifications.command({ cmd: 'click', id: shown.id })
      const tab = await opened
      try {
        await tab.waitForURL((url) => url.pathname === `/mail/${delivery.payload.folderId}/${delivery.payload.id}`)
      } finally {
        await tab.close()
      }
    })

    test('signing out withdraws the push subscription at the service and in the browser', async () => {
      const leaving = await makeUser(service, 'leaving')
      const page = await context.newPage()
      try {
        await openSignedIn(page, service, leaving, '/welcome')
        await workerInControl(page)
        const subscription = await page.evaluate(async () =>
          (await (await navigator.serviceWorker.ready).pushManager.subscribe({ userVisibleOnly: true })).toJSON(),
        )
        await serviceCall(service.url, 'POST', '/push/subscribe', { kind: 'webpush', subscription }, leaving.token)
        assert.equal(await pushDevices(leaving.id), 1)

        await page.getByRole('button', { name: 'Sign out' }).click()
        await page.waitForURL((url) => url.pathname === '/auth')
        assert.equal(await pushDevices(leaving.id), 0)
        const left = await page.evaluate(async () => (await (await navigator.serviceWorker.ready).pushManager.getSubscription()) !== null)
        assert.equal(left, false)
      } finally {
        await page.close()
      }
    })
  })
})
