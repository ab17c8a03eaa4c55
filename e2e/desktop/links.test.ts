// Deep links: the URLs a launch carries, and those a later launch hands to the running instance.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { startService, type RunningService } from '../support/service.ts'
import { launchDesktop, waitFor } from './support/desktop.ts'

describe('desktop shell deep links', () => {
  let service: RunningService
  before(async () => {
    service = await startService()
  })
  after(async () => {
    await service?.stop()
  })

  test('the URLs the application was started with are kept for the page', async () => {
    const app = await launchDesktop({ args: ['pelimo://mail/inbox/m-1', 'mailto:ann@example.com?subject=Hi%20there'] })
    try {
      assert.deepEqual(await app.invoke('plugin:deep-link|get_current'), {
        ok: true,
        value: ['pelimo://mail/inbox/m-1', 'mailto:ann@example.com?subject=Hi%20there'],
      })
    } finally {
      await app.stop()
    }
  })

  test('without URLs, get_current answers null', async () => {
    const app = await launchDesktop()
    try {
      assert.deepEqual(await app.invoke('plugin:deep-link|get_current'), { ok: true, value: null })
    } finally {
      await app.stop()
    }
  })

  test('a deep link given to a second launch reaches the running UI and brings the window forward', async () => {
    const app = await launchDesktop()
    try {
      await app.execute(`
        window.__deepLinks = []
        return window.__PELIMO_BRIDGE__.listen('deep-link://new-url', (urls) => window.__deepLinks.push(urls)).then(() => true)`)
      await app.closeWindow()
      await waitFor('the window to hide', async () => (await app.invoke('plugin:window|is_visible')).value === false)

      const again = await app.launchAgain(['pelimo://compose?to=bob%40example.com'])
      assert.equal(again.code, 0, again.stderr)
      const delivered = await waitFor('the link to arrive', async () => {
        const links = await app.execute<string[][]>('return window.__deepLinks')
        return links.length > 0 ? links : undefined
      })
      assert.deepEqual(delivered, [['pelimo://compose?to=bob%40example.com']])
      await waitFor('the window to show', async () => (await app.invoke('plugin:window|is_visible')).value === true)
      assert.equal((await app.windows()).length, 1)

      // A launch without links delivers nothing.
      await app.launchAgain([])
      await app.launchAgain(['mailto:carol@example.com'])
      await waitFor('the second link', async () => (await app.execute<unknown[]>('return window.__deepLinks')).length === 2)
      assert.deepEqual(await app.execute('return window.__deepLinks'), [
        ['pelimo://compose?to=bob%40example.com'],
        ['mailto:carol@example.com'],
      ])
    } finally {
      await app.stop()
    }
  })
})
