import assert from 'node:assert/strict'
import { describe } from 'node:test'
import { browserTest, withServiceAndBrowser } from './support/browser.ts'

describe('the web UI served by the local service', () => {
  const suite = withServiceAndBrowser()

  browserTest(() => suite.browser, 'the start page loads and mounts the application', async (page) => {
    const errors: string[] = []
    page.on('pageerror', (error) => errors.push(error.message))
    const reply = await page.goto(suite.service.url + '/')
    assert.equal(reply?.status(), 200)
    await page.getByTestId('app-root').waitFor()
    assert.deepEqual(errors, [])
  })

  browserTest(() => suite.browser, 'a client-side route path serves the start page', async (page) => {
    const reply = await page.goto(suite.service.url + '/mail/inbox')
    assert.equal(reply?.status(), 200)
    assert.match(reply?.headers()['content-type'] ?? '', /text\/html/)
    await page.getByTestId('app-root').waitFor()
  })

  browserTest(() => suite.browser, 'the API answers 401 with a JSON error body without a token', async (page) => {
    await page.goto(suite.service.url + '/')
    const result = await page.evaluate(async () => {
      const reply = await fetch('/api/v1/me')
      return { status: reply.status, type: reply.headers.get('content-type'), body: await reply.json() }
    })
    assert.equal(result.status, 401)
    assert.match(result.type ?? '', /application\/json/)
    assert.equal(typeof result.body.error.code, 'string')
    assert.equal(typeof result.body.error.message, 'string')
  })

  browserTest(() => suite.browser, 'the icons and the manifest the start page names are served as themselves', async (page) => {
    await page.goto(suite.service.url + '/')
    const found = await page.evaluate(async () => {
      const links = [...document.querySelectorAll<HTMLLinkElement>('link[rel~="icon"], link[rel="apple-touch-icon"], link[rel="manifest"]')]
      const manifestLink = links.find((link) => link.rel === 'manifest')
      const manifest = manifestLink ? await (await fetch(manifestLink.href)).json() : { icons: [] }
      const urls = [...links.map((link) => link.href), ...manifest.icons.map((icon: { src: string }) => new URL(icon.src, location.href).href)]
      return Promise.all(
        urls.map(async (url) => {
          const reply = await fetch(url)
          return { url, status: reply.status, type: reply.headers.get('content-type') ?? '' }
        }),
      )
    })
    // icon, touch icon, manifest, and the manifest's two icons
    assert.equal(found.length, 5)
    for (const file of found) {
      assert.equal(file.status, 200, file.url)
      assert.match(file.type, file.url.includes('manifest') ? /manifest\+json/ : /^image\/png/, file.url)
    }
  })
})
