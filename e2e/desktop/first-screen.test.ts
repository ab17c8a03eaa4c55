// The first screen of a start: hidden in the tray, the workspace keeps what it shows, and the next
// start of the application paints it from the entry page before the workspace's own first row, which
// then takes its place.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { deliver, mailUser } from '../support/mailUser.ts'
import { startService, type RunningService } from '../support/service.ts'
import { createProfile, launchDesktop, profileHolds, stopAll, waitFor, type DesktopApp, type DesktopProfile } from './support/desktop.ts'

const MARKS = `const at = (name) => performance.getEntriesByName(name)[0]?.startTime ?? null
  return { snapshot: at('pelimo:snapshot'), firstRow: at('pelimo:first-row'), workspaceRow: at('pelimo:workspace-row'), layer: document.getElementById('startup-snapshot') !== null }`

interface Marks {
  snapshot: number | null
  firstRow: number | null
  workspaceRow: number | null
  layer: boolean
}

describe('the first screen at start', () => {
  let service: RunningService
  let profile: DesktopProfile
  let app: DesktopApp | undefined
  before(async () => {
    service = await startService({ PELIMO_EMAIL_VERIFICATION: '0', PELIMO_SYNC_DELAY_MS: '0' })
    profile = createProfile()
  })
  after(() => stopAll(() => app?.stop(), () => service?.stop(), () => profile?.remove()))

  test('is painted from what the window showed when it was hidden, before the workspace, which replaces it', async () => {
    const user = await mailUser(service, 'desktop-first-screen')
    await deliver(service, user, { subject: '<img src=x onerror="document.title=1">Kept for the next start', from: { name: 'Olga', email: 'olga@example.org' } })
    app = await launchDesktop({ profile })
    await app.execute(`localStorage.setItem('pelimo.token', arguments[0]); location.hash = '#/mail/inbox'; location.reload()`, user.token)
    await waitFor('the inbox', () => app!.execute<boolean>(`return [...document.querySelectorAll('.row .subject')].some((s) => s.textContent.includes('Kept for the next start'))`), 60_000)
    assert.equal((await app.invoke('plugin:window|hide')).ok, true)
    await waitFor('the page to see itself hidden', () => app!.execute<boolean>(`return document.visibilityState === 'hidden'`))
    const kept = await app.execute<string | null>(`return localStorage.getItem('pelimo.snapshot')`)
    assert.ok(kept?.includes('Kept for the next start'), 'hiding keeps the visible rows')
    // The engine writes local storage to the profile a moment later.
    await waitFor('the snapshot in the profile', async () => profileHolds(profile.dir, 'pelimo.snapshot'), 30_000)
    await app.stop()
    app = undefined

    app = await launchDesktop({ profile })
    const marks = await waitFor('the start-up marks', async () => {
      const seen = await app!.execute<Marks>(MARKS)
      return seen.workspaceRow !== null && !seen.layer && seen
    }, 60_000)
    assert.notEqual(marks.snapshot, null, 'the entry page painted the snapshot')
    assert.equal(marks.firstRow, marks.snapshot, 'its frame is the first row’s')
    assert.ok(marks.snapshot! <= marks.workspaceRow!, `the snapshot came first (${marks.snapshot} ms, the workspace ${marks.workspaceRow} ms)`)
    assert.notEqual(await app.execute<string>(`return document.title`), '1')
  })
})
