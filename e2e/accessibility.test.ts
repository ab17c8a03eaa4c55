// A rule engine (axe-core) over the sign-in screens in the light and the dark theme: contrast,
// labels, roles. Each violation is reported with the elements it found.
import assert from 'node:assert/strict'
import { createRequire } from 'node:module'
import { describe } from 'node:test'
import type { Page } from 'playwright-core'
import { browserTest, withServiceAndBrowser } from './support/browser.ts'
import { seedStorage } from './support/storage.ts'

const axePath = createRequire(import.meta.url).resolve('axe-core/axe.min.js')

interface Violation {
  id: string
  help: string
  nodes: { target: string[]; failureSummary?: string }[]
}

async function violations(page: Page): Promise<string[]> {
  await page.addScriptTag({ path: axePath })
  const found = await page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run: (context: Document, options: unknown) => Promise<{ violations: Violation[] }> } }).axe
    const result = await axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21aa'] } })
    return result.violations
  })
  return found.flatMap((v) => v.nodes.map((node) => `${v.id} (${v.help}): ${node.target.join(' ')} — ${node.failureSummary ?? ''}`))
}

const screens: [string, string, ((page: Page) => Promise<void>) | null][] = [
  ['sign-in', '/auth', null],
  ['sign-up', '/auth', (page) => page.getByRole('button', { name: 'Sign up', exact: true }).click()],
  ['forgot password', '/auth', (page) => page.getByRole('button', { name: 'Forgot password?' }).click()],
  ['reset form', '/reset?token=' + 'x'.repeat(40), null],
  ['failed verification link', '/verify?token=' + 'y'.repeat(40), null],
]

describe('accessibility of the sign-in screens', () => {
  const suite = withServiceAndBrowser()

  for (const theme of ['light', 'dark'] as const) {
    for (const [name, path, prepare] of screens) {
      browserTest(() => suite.browser, `${name} in the ${theme} theme passes the WCAG AA rules`, async (page) => {
        await seedStorage(page, suite.service.url, { 'pelimo.settings': JSON.stringify({ theme }) })
        await page.goto(suite.service.url + path)
        await page.locator('h1').waitFor()
        await prepare?.(page)
        // The screen has settled: the heading of the chosen mode (or the link's outcome) shows.
        await page.locator('h1').filter({ hasNotText: 'Confirming' }).waitFor()
        assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), theme === 'dark')
        assert.deepEqual(await violations(page), [])
      })
    }
  }
})
