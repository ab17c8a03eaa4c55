// The reader inside the desktop shell's own web engine: the hostile-mail corpus opened in the real
// executable, and a notification click that brings the hidden window back with the message open.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { loadHostileCorpus } from '../fixtures/hostile-mail/index.ts'
import { deliver, mailboxUser, type MailboxUser } from '../support/readerMail.ts'
import { INSPECT_BODY, OPEN_MESSAGE, reportProblems, type BodyReport, type ProbeDriver } from '../support/readerProbe.ts'
import { remoteContent, type RemoteContent } from '../support/remoteContent.ts'
import { startService, type RunningService } from '../support/service.ts'
import { launchDesktop, waitFor, type DesktopApp } from './support/desktop.ts'
import { startPeer, type Peer } from './support/peers.ts'

function desktopDriver(app: DesktopApp): ProbeDriver {
  return { run: (source, arg) => app.execute(`return (${source})(arguments[0])`, arg ?? null) }
}

const isVisible = async (app: DesktopApp) => (await app.invoke('plugin:window|is_visible')).value

async function signIn(app: DesktopApp, user: MailboxUser): Promise<void> {
  await app.execute(`localStorage.setItem('pelimo.token', arguments[0]); location.reload()`, user.token)
  await waitFor('the mail page', () =>
    app.execute<boolean>(`return !!document.querySelector('[data-testid="mail-page"]') && typeof window.__pelimoOpenLink === 'function'`),
  )
}

describe('the reader in the desktop shell', () => {
  let service: RunningService
  let remote: RemoteContent
  let app: DesktopApp
  let notifications: Peer
  let user: MailboxUser
  before(async () => {
    service = await startService()
    remote = await remoteContent(service)
    app = await launchDesktop()
    notifications = await startPeer('notification_server.py', app.bus.address)
    user = await mailboxUser(service, 'desktop-reader')
    await signIn(app, user)
  })
  after(async () => {
    await notifications?.stop()
    await app?.stop()
    await service?.stop()
  })

  test('no hostile body runs a script, loads anything remote, moves the app or reaches the bridge', async () => {
    const corpus = loadHostileCorpus(remote.origin)
    const delivered: { id: string; name: string; subject: string }[] = []
    for (const body of corpus) {
      const subject = `corpus ${body.name}`
      const row = await deliver(service, user, { subject, seen: true, ...(body.kind === 'html' ? { html: body.body, text: '' } : { text: body.body }) })
      delivered.push({ id: row.id, name: body.name, subject })
    }
    await remote.clear()
    const driver = desktopDriver(app)
    const problems: string[] = []
    for (const body of delivered) {
      const opened = await driver.run<{ ok: boolean; reason?: string }>(OPEN_MESSAGE, { id: body.id, subject: body.subject, timeoutMs: 10_000 })
      if (!opened.ok) {
        problems.push(`${body.name}: ${opened.reason}`)
        continue
      }
      const report = await driver.run<BodyReport>(INSPECT_BODY)
      // In the shell the route lives in the fragment.
      for (const problem of reportProblems(report, `/mail/inbox/${body.id}`)) problems.push(`${body.name}: ${problem}`)
    }
    assert.deepEqual(problems, [])
    assert.deepEqual(await remote.hits(), [], 'nothing may reach the remote host while remote images are blocked')
  })

  test('a notification click with the window hidden shows the window with that message in the reader', async () => {
    const row = await deliver(service, user, { subject: 'Quarterly numbers are in', text: 'See the attached summary.' })
    const shown = (async () => {
      const since = notifications.events.length
      const answer = await app.invoke('send_link_notification', { title: 'Jordan Lee', body: 'Quarterly numbers are in', url: `/mail/${row.folderId}/${row.id}` })
      assert.deepEqual(answer, { ok: true, value: null })
      return notifications.next((event) => event.event === 'notify', { since })
    })()
    const notification = await shown
    assert.equal((await app.invoke('plugin:window|hide')).ok, true)
    await waitFor('the window to be hidden', async () => (await isVisible(app)) === false)

    await notifications.command({ cmd: 'click', id: notification.id })
    await waitFor('the window to come back', async () => (await isVisible(app)) === true)
    await waitFor('the reader to show the message', () =>
      app.execute<boolean>(`return document.querySelector('[data-testid="reader-subject"]')?.textContent === 'Quarterly numbers are in'`),
    )
    const where = await app.execute<string>('return location.hash')
    assert.equal(where, `#/mail/${row.folderId}/${row.id}`)
  })
})
