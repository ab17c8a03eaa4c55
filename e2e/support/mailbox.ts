// The demo user's mail workspace in a browser test, and the accessibility rule engine run on it.
import { join } from 'node:path'
import type { Page } from 'playwright-core'
import { serviceCall } from './accounts.ts'
import { repoRoot } from './service.ts'
import { seedStorage } from './storage.ts'

export const DEMO_EMAIL = 'demo@pelimo.test'
export const DEMO_PASSWORD = 'pelimo-demo'

export interface DemoSession {
  token: string
  /** Calls the service's REST interface as the demo user. */
  call: <T = Record<string, unknown>>(method: string, path: string, body?: unknown) => Promise<T>
}

/** Signs the demo user in through the service and returns its token. */
export async function demoSession(serviceUrl: string): Promise<DemoSession> {
  const reply = await serviceCall(serviceUrl, 'POST', '/auth/login', {
    email: DEMO_EMAIL,
    password: DEMO_PASSWORD,
    device: { name: 'Browser test', platform: 'web' },
  })
  const token = String(reply.token)
  return {
    token,
    call: async <T>(method: string, path: string, body?: unknown) => (await serviceCall(serviceUrl, method, path, body, token)) as T,
  }
}

/** Opens the mail workspace at `path` as the demo user and waits for the first rows. */
export async function openWorkspace(page: Page, serviceUrl: string, path = '/mail', extraStorage: Record<string, string> = {}): Promise<DemoSession> {
  const session = await demoSession(serviceUrl)
  await seedStorage(page, serviceUrl, { 'pelimo.token': session.token, ...extraStorage })
  await page.goto(`${serviceUrl}${path}`)
  await page.getByTestId('folder-sidebar').waitFor()
  return session
}

export interface AxeViolation {
  id: string
  impact: string | null
  nodes: string[]
}

/** Runs axe-core on the elements matching `selector`; answers the serious and critical violations. */
export async function seriousViolations(page: Page, selector: string): Promise<AxeViolation[]> {
  await page.addScriptTag({ path: join(repoRoot, 'node_modules', 'axe-core', 'axe.min.js') })
  return page.evaluate(async (include) => {
    const engine = (window as unknown as { axe: { run: (context: unknown, options: unknown) => Promise<{ violations: { id: string; impact: string | null; nodes: { target: unknown[] }[] }[] }> } }).axe
    const result = await engine.run({ include: [include] }, { resultTypes: ['violations'] })
    return result.violations
      .filter((violation) => violation.impact === 'serious' || violation.impact === 'critical')
      .map((violation) => ({ id: violation.id, impact: violation.impact, nodes: violation.nodes.map((node) => node.target.join(' ')) }))
  }, selector)
}
