// Toasts as the user meets them: several on screen at once, each leaving on its own clock.
import assert from 'node:assert/strict'
import { before, describe } from 'node:test'
import { browserTest, withServiceAndBrowser } from './support/browser.ts'
import { mailboxUser } from './support/readerMail.ts'
import { seedStorage } from './support/storage.ts'

interface ToastLife {
  text: string
  shown: number
  gone: number | null
}

describe('toasts', () => {
  const suite = withServiceAndBrowser()

  browserTest(() => suite.browser, 'three toasts given within a second leave one by one, in order', async (page) => {
    // A user with a mailbox stays in the mail workspace (without one the page goes to the welcome screen).
    const user = await mailboxUser(suite.service, 'toasts')
    await seedStorage(page, suite.service.url, { 'pelimo.token': user.token })
    await page.goto(`${suite.service.url}/mail`)
    await page.locator('#startup-splash').waitFor({ state: 'detached' })
    await page.waitForURL((url) => url.pathname === '/mail')

    // Watch the toast stack: when each toast appears and when it leaves the page.
    await page.evaluate(() => {
      const lives: ToastLife[] = []
      ;(window as unknown as { __toastLives: ToastLife[] }).__toastLives = lives
      const known = new Map<Element, ToastLife>()
      new MutationObserver(() => {
        const now = performance.now()
        const present = new Set(document.querySelectorAll('[data-testid="toast"]'))
        for (const element of present) {
          if (!known.has(element)) {
            const life = { text: element.textContent ?? '', shown: now, gone: null }
            known.set(element, life)
            lives.push(life)
          }
        }
        for (const [element, life] of known) if (!present.has(element) && life.gone === null) life.gone = now
      }).observe(document.body, { childList: true, subtree: true })
    })

    // Three notification links for messages of another account, opened the way the shell or the
    // service worker hands them over: each lands in the unified inbox with an error toast.
    for (const message of ['m1', 'm2', 'm3']) {
      const accepted = await page.evaluate(
        (link) => (window as unknown as { __pelimoOpenLink: (link: string) => boolean }).__pelimoOpenLink(link),
        `/mail/inbox/${message}?user=someone-else`,
      )
      assert.notEqual(accepted, false)
      await page.waitForFunction(
        (count) => document.querySelectorAll('[data-testid="toast"]').length === count,
        ['m1', 'm2', 'm3'].indexOf(message) + 1,
      )
      await page.waitForTimeout(200)
    }
    assert.equal(new URL(page.url()).pathname, '/mail')
    await page.getByRole('status').getByText('This message belongs to another Pelimo account.', { exact: false }).first().waitFor()

    await page.waitForFunction(() => document.querySelectorAll('[data-testid="toast"]').length === 0, undefined, {
      timeout: 20_000,
    })
    const lives = await page.evaluate(() => (window as unknown as { __toastLives: ToastLife[] }).__toastLives)
    assert.equal(lives.length, 3)
    for (const life of lives) assert.match(life.text, /belongs to another Pelimo account/)
    const gone = lives.map((life) => life.gone ?? Number.NaN)
    // One by one and in the order they came: no two leave together.
    assert.ok(gone[0]! < gone[1]! && gone[1]! < gone[2]!, `left at ${gone.join(', ')}`)
    // None leaves before its time on screen (8 s for this message) has run out.
    for (const life of lives) assert.ok(life.gone! - life.shown >= 8000, `shown for ${life.gone! - life.shown} ms`)
  })
})
