// Puts values into the page origin's local storage before the application starts, as a previous
// run of the application would have left them.
import type { Page } from 'playwright-core'

/** Opens a static file of the origin (no application code runs), writes `items`, and stays there. */
export async function seedStorage(page: Page, origin: string, items: Record<string, string>): Promise<void> {
  await page.goto(`${origin}/startup.css`)
  await page.evaluate((entries) => {
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value)
  }, items)
}

export function readStorage(page: Page, key: string): Promise<string | null> {
  return page.evaluate((name) => localStorage.getItem(name), key)
}
