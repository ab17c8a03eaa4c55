import assert from 'node:assert/strict'
import { after, before, describe } from 'node:test'
import type { Page } from 'playwright-core'
import { browserTest, withServiceAndBrowser } from './support/browser.ts'
import { seedStorage } from './support/storage.ts'

const LIGHT = 'rgb(253, 252, 251)'
const DARK = 'rgb(32, 32, 31)'

/** Loads the start page with every module script held back, so only the page itself has run. */
async function openWithoutModules(page: Page, url: string): Promise<void> {
  await page.route('**/assets/*.js', () => {
    // Never answered: the application's code does not start during this test.
  })
  await page.goto(url, { waitUntil: 'commit' })
  await page.locator('#startup-splash .startup-name').waitFor()
  // The stylesheet has applied once the splash covers the window.
  await page.waitForFunction(() => getComputedStyle(document.getElementById('startup-splash')!).position === 'fixed')
}

function splashColours(page: Page): Promise<{ background: string; text: string; app: number }> {
  return page.evaluate(() => {
    const splash = document.getElementById('startup-splash')!
    const style = getComputedStyle(splash)
    return { background: style.backgroundColor, text: style.color, app: document.getElementById('app')!.childElementCount }
  })
}

describe('the start-up splash', () => {
  const suite = withServiceAndBrowser()

  const cases = [
    { stored: { theme: 'dark' }, system: 'light', expected: DARK, text: 'rgb(229, 228, 224)' },
    { stored: { theme: 'light' }, system: 'dark', expected: LIGHT, text: 'rgb(55, 53, 47)' },
    { stored: { theme: 'system' }, system: 'dark', expected: DARK, text: 'rgb(229, 228, 224)' },
    { stored: null, system: 'light', expected: LIGHT, text: 'rgb(55, 53, 47)' },
  ] as const
  for (const { stored, system, expected, text } of cases) {
    browserTest(
      () => suite.browser,
      `stored theme ${stored?.theme ?? '(none)'} with a ${system} system paints the splash before any script`,
      async (page) => {
        if (stored) await seedStorage(page, suite.service.url, { 'pelimo.settings': JSON.stringify(stored) })
        await page.emulateMedia({ colorScheme: system })
        await openWithoutModules(page, `${suite.service.url}/mail`)
        const colours = await splashColours(page)
        assert.deepEqual(colours, { background: expected, text, app: 0 })
      },
    )
  }

  browserTest(() => suite.browser, 'an unreadable local copy falls back to the system theme', async (page) => {
    await seedStorage(page, suite.service.url, { 'pelimo.settings': '{broken' })
    await page.emulateMedia({ colorScheme: 'dark' })
    await openWithoutModules(page, `${suite.service.url}/mail`)
    assert.equal((await splashColours(page)).background, DARK)
  })

  browserTest(() => suite.browser, 'the splash leaves after the first screen and the app keeps the dark theme', async (page) => {
    await seedStorage(page, suite.service.url, { 'pelimo.settings': JSON.stringify({ theme: 'dark' }) })
    await page.emulateMedia({ colorScheme: 'light' })
    await page.goto(`${suite.service.url}/mail`)
    await page.waitForURL(`${suite.service.url}/auth`)
    await page.locator('#startup-splash').waitFor({ state: 'detached' })
    const root = await page.evaluate(() => ({
      dark: document.documentElement.classList.contains('dark'),
      scheme: document.documentElement.style.colorScheme,
      startup: document.documentElement.dataset.startupTheme,
    }))
    assert.deepEqual(root, { dark: true, scheme: 'dark', startup: 'dark' })
  })

  browserTest(() => suite.browser, 'with the theme left to the system, the page follows the system as it changes', async (page) => {
    await page.emulateMedia({ colorScheme: 'light' })
    await page.goto(`${suite.service.url}/mail`)
    await page.locator('#startup-splash').waitFor({ state: 'detached' })
    const root = () =>
      page.evaluate(() => [document.documentElement.classList.contains('dark'), document.documentElement.style.colorScheme])
    assert.deepEqual(await root(), [false, 'light'])
    await page.emulateMedia({ colorScheme: 'dark' })
    await page.waitForFunction(() => document.documentElement.classList.contains('dark'))
    assert.deepEqual(await root(), [true, 'dark'])
  })

  browserTest(() => suite.browser, 'with reduced motion the spinner stands still and the splash does not fade', async (page) => {
    await page.emulateMedia({ reducedMotion: 'reduce' })
    await openWithoutModules(page, `${suite.service.url}/mail`)
    const motion = await page.evaluate(() => ({
      spin: getComputedStyle(document.querySelector('#startup-splash .startup-spinner')!).animationName,
      fade: getComputedStyle(document.getElementById('startup-splash')!).transitionDuration,
    }))
    assert.deepEqual(motion, { spin: 'none', fade: '0s' })
  })
})
