// The mail workspace's title areas inside the shell: a double click on the blank part of the
// sidebar header or of the list toolbar maximises the window, as on a title bar.
import assert from 'node:assert/strict'
import { spawn, type ChildProcess } from 'node:child_process'
import { after, before, describe, test } from 'node:test'
import { deliver, mailboxUser } from '../support/readerMail.ts'
import { startService, type RunningService } from '../support/service.ts'
import { launchDesktop, sleep, waitFor, type DesktopApp } from './support/desktop.ts'
import { openMailAs } from './support/setups.ts'

function doubleClick(x: number, y: number) {
  const press = [
    { type: 'pointerDown', button: 0 },
    { type: 'pointerUp', button: 0 },
  ]
  return [
    {
      type: 'pointer',
      id: 'mouse',
      parameters: { pointerType: 'mouse' },
      actions: [{ type: 'pointerMove', origin: 'viewport', x: Math.round(x), y: Math.round(y), duration: 0 }, ...press, ...press],
    },
  ]
}

/**
 * A blank point of each title area, found in the page: left of the sidebar's compose button, and
 * just right of the list's title. Null when the area is not laid out yet.
 */
const BLANK_SPOTS = `
  const compose = document.querySelector('[data-testid="folder-sidebar"] header button')
  const title = document.querySelector('[data-testid="list-title"]')
  if (!compose || !title) return null
  const c = compose.getBoundingClientRect()
  const t = title.getBoundingClientRect()
  const spots = {
    sidebar: { x: c.left - 16, y: c.top + c.height / 2 },
    list: { x: t.right + 2, y: t.top + t.height / 2 },
  }
  for (const spot of Object.values(spots)) {
    if (document.elementFromPoint(spot.x, spot.y)?.closest('button, a, input')) return null
  }
  return spots`

describe('the mail workspace as a window', () => {
  let service: RunningService
  let app: DesktopApp
  let windowManager: ChildProcess | null = null

  before(async () => {
    service = await startService({ PELIMO_SYNC_DELAY_MS: '0' })
    // Maximising needs a window manager, as on any desktop.
    windowManager = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' })
    await sleep(500)
    app = await launchDesktop()
    await waitFor(
      'the application to start',
      () => app.execute<boolean>(`return document.documentElement.classList.contains('native') && !document.getElementById('startup-splash')`),
      60_000,
    )
    const user = await mailboxUser(service, 'desktop-drag')
    await deliver(service, user, { subject: 'Something to list', text: 'Hello.' })
    await openMailAs(app, user.token)
  })

  after(async () => {
    await app?.stop()
    await service?.stop()
    windowManager?.kill('SIGTERM')
  })

  const maximized = async () => (await app.invoke('plugin:window|is_maximized')).value === true

  for (const area of ['sidebar', 'list'] as const) {
    test(`a double click on the blank part of the ${area === 'sidebar' ? 'sidebar header' : 'list toolbar'} maximises the window`, async () => {
      if (await maximized()) {
        await app.invoke('plugin:window|toggle_maximize')
        await waitFor('the window to be restored', async () => !(await maximized()), 5000)
      }
      // The window opens wide enough for the three panes, so the sidebar is a pane of its own.
      const spots = await waitFor(
        'the title areas',
        async () => (await app.execute<Record<'sidebar' | 'list', { x: number; y: number }> | null>(BLANK_SPOTS)) ?? undefined,
      )
      assert.equal(await maximized(), false)
      await app.actions(doubleClick(spots[area].x, spots[area].y))
      await waitFor('the window to be maximised', async () => (await maximized()) === true, 5000)
    })
  }
})
