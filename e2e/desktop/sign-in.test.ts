// The sign-in screen inside the real shell: its lazily loaded screen and stylesheets come from the
// embedded assets, and the page is styled as in a browser.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { startService, type RunningService } from '../support/service.ts'
import { launchDesktop, waitFor } from './support/desktop.ts'

describe('desktop sign-in screen', () => {
  let service: RunningService
  before(async () => {
    service = await startService()
  })
  after(async () => {
    await service?.stop()
  })

  test('a signed-out start shows the styled sign-in screen', async () => {
    const app = await launchDesktop()
    try {
      await waitFor('the sign-in heading', async () =>
        app.execute<boolean>(`return document.querySelector('h1')?.textContent?.includes('Pelimo') === true && document.querySelector('input[name="email"]') !== null`),
      )
      const looks = await app.execute<{ background: string; rules: number[]; submitRadius: string }>(`
        const submit = document.querySelector('button[type="submit"]')
        return {
          background: getComputedStyle(document.body).backgroundColor,
          rules: Array.from(document.styleSheets).map((sheet) => sheet.cssRules.length),
          submitRadius: submit ? getComputedStyle(submit).borderTopLeftRadius : '',
        }`)
      assert.equal(looks.background, 'rgb(253, 252, 251)')
      assert.ok(looks.rules.length > 1 && looks.rules.every((count) => count > 0), `stylesheet rules: ${looks.rules}`)
      assert.notEqual(looks.submitRadius, '0px')
    } finally {
      await app.stop()
    }
  })
})
