// The tray's "Новое письмо" inside the real shell: it brings the window forward with the composer
// open, and a second one leaves the message being written alone.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { mailUser } from '../support/mailUser.ts'
import type { RunningService } from '../support/service.ts'
import { waitFor, type DesktopApp } from './support/desktop.ts'
import type { Peer } from './support/peers.ts'
import { hideWindow, isVisible, launchWithTray, openMailAs, type DesktopWithTray } from './support/setups.ts'

describe('composer from the tray', () => {
  let tray: DesktopWithTray | undefined
  let service: RunningService
  let watcher: Peer
  let app: DesktopApp
  before(async () => {
    tray = await launchWithTray({ PELIMO_EMAIL_VERIFICATION: '0', PELIMO_SYNC_DELAY_MS: '0' })
    ;({ service, watcher, app } = tray)
  })
  after(() => tray?.stop())

  test('"Новое письмо" opens the composer in the shown window; a second one keeps what is typed', async () => {
    const user = await mailUser(service, 'desktop-compose')
    await openMailAs(app, user.token)

    await hideWindow(app)
    await watcher.command({ cmd: 'menu', label: 'Новое письмо' })
    await waitFor('the window to come back', async () => (await isVisible(app)) === true)
    await waitFor('the composer with the focus in To', async () =>
      app.execute<boolean>(`
        const dialog = document.querySelector('[data-testid="compose-dialog"]')
        return dialog !== null && dialog.contains(document.activeElement) && document.activeElement.getAttribute('role') === 'combobox'`),
    )
    const from = await app.execute<string>(`return document.querySelector('[data-testid="compose-dialog"]').textContent`)
    assert.ok(from.includes(user.email), 'the sending mailbox is shown')

    await app.execute(`
      const subject = document.querySelector('[data-testid="compose-dialog"] input.subject')
      subject.value = 'Started in the tray'
      subject.dispatchEvent(new Event('input', { bubbles: true }))`)
    await watcher.command({ cmd: 'menu', label: 'Новое письмо' })
    await waitFor('the refusal toast', async () => app.execute<boolean>(`return document.querySelectorAll('[data-testid="toast"]').length === 1`))
    assert.equal(
      await app.execute<string>(`return document.querySelector('[data-testid="compose-dialog"] input.subject').value`),
      'Started in the tray',
    )
    assert.equal(await app.execute<number>(`return document.querySelectorAll('[data-testid="compose-dialog"]').length`), 1)
  })
})
