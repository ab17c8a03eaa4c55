// The tray's "Новое письмо" inside the real shell: it brings the window forward with the composer
// open, and a second one leaves the message being written alone.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { mailUser } from '../support/mailUser.ts'
import { startService, type RunningService } from '../support/service.ts'
import { launchDesktop, startBus, waitFor, type DesktopApp, type SessionBus } from './support/desktop.ts'
import { startPeer, type Peer } from './support/peers.ts'

describe('composer from the tray', () => {
  let service: RunningService
  let bus: SessionBus
  let watcher: Peer
  let app: DesktopApp
  before(async () => {
    service = await startService({ PELIMO_EMAIL_VERIFICATION: '0', PELIMO_SYNC_DELAY_MS: '0' })
    bus = await startBus()
    watcher = await startPeer('status_notifier_watcher.py', bus.address)
    app = await launchDesktop({ bus })
    await watcher.next((event) => event.event === 'registered')
  })
  after(async () => {
    // Every stop runs even when an earlier one fails, or the leftovers keep the test file alive.
    const stops = [() => app?.stop(), () => watcher?.stop(), () => bus?.stop(), () => service?.stop()]
    const results = []
    for (const stop of stops) results.push(await Promise.resolve().then(stop).then(() => null, (error: unknown) => error))
    const failed = results.find((error) => error !== null)
    if (failed) throw failed
  })

  test('"Новое письмо" opens the composer in the shown window; a second one keeps what is typed', async () => {
    const user = await mailUser(service, 'desktop-compose')
    await app.execute(`localStorage.setItem('pelimo.token', arguments[0]); location.reload()`, user.token)
    await waitFor('the mail workspace', async () => app.execute<boolean>(`return document.querySelector('[data-testid="mail-page"]') !== null`))

    assert.equal((await app.invoke('plugin:window|hide')).ok, true)
    await waitFor('the window to be hidden', async () => (await app.invoke('plugin:window|is_visible')).value === false)
    await watcher.command({ cmd: 'menu', label: 'Новое письмо' })
    await waitFor('the window to come back', async () => (await app.invoke('plugin:window|is_visible')).value === true)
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
