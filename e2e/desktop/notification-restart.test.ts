// A click on a notification that outlived the process that posted it: where the desktop shell
// keeps notifications for applications (org.gtk.Notifications, our own peer here), the click
// activates the application's action over the bus, the bus starts the installed executable from
// its D-Bus service file, and the new process opens the message.
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { promisify } from 'node:util'
import { after, before, describe, test } from 'node:test'
import { folderId, mailUser } from '../support/mailUser.ts'
import { startService, type RunningService } from '../support/service.ts'
import {
  APP_ID,
  createProfile,
  launchDesktop,
  shellBuild,
  startBus,
  stopAll,
  waitFor,
  watchStartupMessages,
  type DesktopApp,
  type DesktopProfile,
  type SessionBus,
  type StartupMessages,
} from './support/desktop.ts'
import { startPeer, type Peer } from './support/peers.ts'
import { openMailAs } from './support/setups.ts'

const run = promisify(execFile)

async function busPid(bus: SessionBus, name: string): Promise<number | null> {
  try {
    const { stdout } = await run(
      'gdbus',
      ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
        '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID', name],
      { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address } },
    )
    const match = stdout.match(/\(uint32 (\d+),\)/)
    return match ? Number(match[1]) : null
  } catch {
    return null
  }
}

describe('a notification click after the process ended', () => {
  let service: RunningService
  let prefix: string
  let profile: DesktopProfile
  let bus: SessionBus
  let shell: Peer
  let app: DesktopApp | undefined
  let startup: StartupMessages
  let started: number | null = null

  before(async () => {
    service = await startService({ PELIMO_EMAIL_VERIFICATION: '0', PELIMO_SYNC_DELAY_MS: '0' })
    // The installed layout: the executable and the service file that names it.
    prefix = mkdtempSync(join(tmpdir(), 'pelimo-install-'))
    await run('cmake', ['--install', shellBuild, '--prefix', prefix])
    profile = createProfile()
    bus = await startBus({
      serviceDirs: [join(prefix, 'share', 'dbus-1', 'services')],
      env: { ...profile.env, NO_AT_BRIDGE: '1' },
    })
    // What a session manager hands the bus: where the session bus is, for what it starts.
    await run(
      'gdbus',
      ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
        '--method', 'org.freedesktop.DBus.UpdateActivationEnvironment', `{'DBUS_SESSION_BUS_ADDRESS': '${bus.address}'}`],
      { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address } },
    )
    shell = await startPeer('gtk_notification_server.py', bus.address)
    startup = await watchStartupMessages()
  })
  after(() =>
    stopAll(
      () => app?.stop(),
      () => startup?.stop(),
      async () => {
        if (started === null) return
        try {
          process.kill(started, 'SIGTERM')
        } catch {
          return
        }
        await waitFor('the started application to end', async () => (await busPid(bus, APP_ID)) === null, 15_000)
      },
      () => shell?.stop(),
      () => bus?.stop(),
      () => profile?.remove(),
      () => prefix && rmSync(prefix, { recursive: true, force: true }),
      () => service?.stop(),
    ),
  )

  test('the bus starts the application for the click and it opens the message', async () => {
    const user = await mailUser(service, 'desktop-restart-click')
    const delivered = await service.control<{ ids: string[] }>('POST', '/deliver', { accountId: user.accountId, subject: 'Clicked later' })
    const messageId = delivered.ids[0]!
    const link = `/mail/${encodeURIComponent(await folderId(user, 'inbox'))}/${encodeURIComponent(messageId)}`

    app = await launchDesktop({ bus, profile })
    await openMailAs(app, user.token)
    assert.deepEqual(await app.invoke('send_link_notification', { title: 'Jordan Lee', body: 'Clicked later', url: link }), {
      ok: true,
      value: null,
    })
    const shown = await shell.next((e) => e.event === 'notify')
    assert.equal(shown.app_id, APP_ID)
    assert.deepEqual(shown.notification, {
      title: 'Jordan Lee',
      body: 'Clicked later',
      category: 'email.arrived',
      'default-action': 'app.open-link',
      'default-action-target': link,
    })

    const seen = async () => ((await user.call('GET', `/mail/messages/${encodeURIComponent(messageId)}`)) as { seen?: boolean }).seen
    assert.equal(await seen(), false)

    // The process goes (a quit, a crash, an update's restart); the notification stays.
    await app.stop()
    app = undefined
    assert.equal(await busPid(bus, APP_ID), null)

    const since = shell.events.length
    await shell.command({ cmd: 'click', id: shown.id, token: 'shell-click-token' })
    const answer = await shell.next((e) => e.event === 'activated', { since, timeoutMs: 120_000 })
    assert.equal(answer.error, null)
    started = await busPid(bus, APP_ID)
    assert.ok(started, 'a new process owns the application name')
    // The window takes the click's activation token, and the page opens the message: the reader
    // marks it read at the service.
    await startup.next('remove: ID="shell-click-token"', 0, 60_000)
    await waitFor('the message to be opened', async () => (await seen()) === true, 90_000)
  })
})

describe('a desktop shell that refuses the application its notifications', () => {
  let service: RunningService
  let bus: SessionBus
  let shell: Peer
  let server: Peer
  let app: DesktopApp
  before(async () => {
    service = await startService()
    bus = await startBus({ systemServices: false })
    shell = await startPeer('gtk_notification_server.py', bus.address, ['--refuse'])
    server = await startPeer('notification_server.py', bus.address)
    app = await launchDesktop({ bus })
  })
  after(() =>
    stopAll(
      () => app?.stop(),
      () => server?.stop(),
      () => shell?.stop(),
      () => bus?.stop(),
      () => service?.stop(),
    ),
  )

  test('the notification goes to the freedesktop server instead, and its click still opens the link', async () => {
    assert.deepEqual(await app.invoke('send_link_notification', { title: 'Jordan Lee', body: 'Refused', url: '/mail/inbox/refused' }), {
      ok: true,
      value: null,
    })
    await shell.next((e) => e.event === 'refused' && e.app_id === APP_ID)
    const shown = await server.next((e) => e.event === 'notify')
    assert.equal(shown.summary, 'Jordan Lee')
    await server.command({ cmd: 'click', id: shown.id })
    // Signed out, the page routes the link to the sign-in screen, which goes on to it afterwards.
    await waitFor('the page to open the link', async () =>
      (await app.execute<string>('return decodeURIComponent(location.href)')).includes('next=/mail/inbox/refused'),
    )
  })
})

