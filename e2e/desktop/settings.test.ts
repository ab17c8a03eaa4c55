// The settings dialog's Application section inside the real shell: "Launch at login" writes and
// removes the XDG autostart entry that starts hidden, and with "Keep running in the menu bar" off,
// closing the window ends the process.
import assert from 'node:assert/strict'
import { existsSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { mailUser } from '../support/mailUser.ts'
import { startService, type RunningService } from '../support/service.ts'
import { APP_ID, launchDesktop, stopAll, waitFor, type DesktopApp } from './support/desktop.ts'

/** Opens the settings dialog's General tab in the shell, signed in as a user with a mailbox. */
async function openGeneralSettings(app: DesktopApp, service: RunningService): Promise<void> {
  const user = await mailUser(service, 'desktop-settings')
  await app.execute(`localStorage.setItem('pelimo.token', arguments[0]); location.hash = '#/settings/general'; location.reload()`, user.token)
  await waitFor('the Application section', async () =>
    app.execute<boolean>(`return document.querySelector('[data-testid="settings-application"]') !== null`),
  )
}

/** Clicks the switch with this accessible name and waits until it shows `on`. */
async function toggle(app: DesktopApp, name: string, on: boolean): Promise<void> {
  await app.execute(`document.querySelector('[role="switch"][aria-label="' + arguments[0] + '"]').click()`, name)
  await waitFor(`"${name}" to show ${on ? 'on' : 'off'}`, async () =>
    app.execute<boolean>(
      `return document.querySelector('[role="switch"][aria-label="' + arguments[0] + '"]')?.getAttribute('aria-checked') === arguments[1]`,
      name,
      String(on),
    ),
  )
}

describe('desktop preferences from the settings dialog', () => {
  let service: RunningService
  let app: DesktopApp | undefined
  before(async () => {
    service = await startService({ PELIMO_EMAIL_VERIFICATION: '0', PELIMO_SYNC_DELAY_MS: '0' })
  })
  after(() =>
    stopAll(
      () => app?.stop(),
      () => service?.stop(),
    ),
  )

  test('"Launch at login" writes an autostart entry that starts hidden, and removes it again', async () => {
    app = await launchDesktop()
    const entry = join(app.profile.env.XDG_CONFIG_HOME ?? '', 'autostart', `${APP_ID}.desktop`)
    await openGeneralSettings(app, service)
    assert.equal(existsSync(entry), false)

    await toggle(app, 'Launch at login', true)
    await waitFor('the autostart entry', async () => existsSync(entry))
    assert.match(readFileSync(entry, 'utf8'), /^Exec=.*"--hidden"$/m)
    assert.deepEqual(JSON.parse((await app.execute<string>(`return localStorage.getItem('pelimo.desktop')`)) ?? '{}'), {
      closeToTray: true,
      autostart: true,
    })

    await toggle(app, 'Launch at login', false)
    await waitFor('the autostart entry to go', async () => !existsSync(entry))
    await app.stop()
    app = undefined
  })

  test('with "Keep running in the menu bar" off, closing the window ends the process', async () => {
    app = await launchDesktop()
    await openGeneralSettings(app, service)
    const pid = await app.pid()
    assert.notEqual(pid, null)
    await toggle(app, 'Keep running in the menu bar when the window closes', false)
    // The switch reaches the shell through the bridge; give that call its answer before closing.
    await waitFor('the preference stored', async () =>
      app!.execute<boolean>(`return JSON.parse(localStorage.getItem('pelimo.desktop') ?? '{}').closeToTray === false`),
    )
    await app.closeWindow()
    await waitFor('the process to end', async () => (await app!.pid()) === null, 30_000)
    await app.stop().catch(() => undefined)
    app = undefined
  })
})
