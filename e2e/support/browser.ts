// Debian's Chromium driven by playwright-core; failures leave a screenshot under e2e/artifacts/.
import { execFileSync } from 'node:child_process'
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, test, type TestContext } from 'node:test'
import { chromium, type Browser, type BrowserContext, type BrowserContextOptions, type Page } from 'playwright-core'
import { holdOpen } from './openResources.ts'
import { repoRoot, startService, type RunningService } from './service.ts'

export const artifactsDir = join(repoRoot, 'e2e', 'artifacts')

export function chromiumPath(): string {
  if (process.env.CHROMIUM_PATH) return process.env.CHROMIUM_PATH
  return execFileSync('which', ['chromium'], { encoding: 'utf8' }).trim()
}

export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
]

export async function launchBrowser(): Promise<Browser> {
  const browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args: CHROMIUM_ARGS })
  const release = holdOpen('Chromium')
  browser.once('disconnected', release)
  return browser
}

/**
 * A browser test with a fresh context and page; on failure the page is saved as a screenshot
 * named after the test before the error propagates.
 */
export function browserTest(
  browser: () => Browser,
  name: string,
  body: (page: Page, context: BrowserContext, t: TestContext) => Promise<void>,
  options: BrowserContextOptions = {},
): void {
  test(name, async (t) => {
    const context = await browser().newContext({ locale: 'en-US', timezoneId: 'Europe/Helsinki', ...options })
    const page = await context.newPage()
    try {
      await body(page, context, t)
    } catch (error) {
      mkdirSync(artifactsDir, { recursive: true })
      const file = join(artifactsDir, `${name.replace(/[^a-z0-9]+/gi, '-').toLowerCase()}.png`)
      await page.screenshot({ path: file, fullPage: true }).catch(() => undefined)
      throw error
    } finally {
      await context.close()
    }
  })
}

export interface SuiteHandles {
  readonly service: RunningService
  readonly browser: Browser
}

/** Starts the local service and a browser before the tests of a suite and stops both after them. */
export function withServiceAndBrowser(env: Record<string, string> = {}): SuiteHandles {
  const handles: { service?: RunningService; browser?: Browser } = {}
  before(async () => {
    handles.service = await startService(env)
    handles.browser = await launchBrowser()
  })
  after(async () => {
    await handles.browser?.close()
    await handles.service?.stop()
  })
  return {
    get service() {
      if (!handles.service) throw new Error('the local service is not running')
      return handles.service
    },
    get browser() {
      if (!handles.browser) throw new Error('the browser is not running')
      return handles.browser
    },
  }
}
