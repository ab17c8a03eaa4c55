// Pelimo installed with `cmake --install` and run beside real desktop components from Debian on
// the private display and bus: xfce4-panel (a status-notifier host), xfce4-notifyd (a notification
// server), plank with bamfdaemon (a dock and its window matcher), under openbox. Everything is
// checked through D-Bus, X window properties and the server's own log, never through pixels.
import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { execFile, spawn, type ChildProcess } from 'node:child_process'
import { accessSync, constants, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { promisify } from 'node:util'
import { after, before, describe, test } from 'node:test'
import { startService, type RunningService } from '../support/service.ts'
import {
  APP_ID,
  createProfile,
  launchDesktop,
  shellBuild,
  startBus,
  waitFor,
  type DesktopApp,
  type DesktopProfile,
  type SessionBus,
} from './support/desktop.ts'
import { startPeer, type Peer } from './support/peers.ts'

const run = promisify(execFile)

/** The components this file needs, where Debian installs them. */
const components: Record<string, string> = {
  'xfce4-panel': '/usr/bin/xfce4-panel',
  'xfce4-notifyd': '/usr/lib/x86_64-linux-gnu/xfce4/notifyd/xfce4-notifyd',
  plank: '/usr/bin/plank',
  bamfdaemon: '/usr/libexec/bamf/bamfdaemon',
  openbox: '/usr/bin/openbox',
  'xprop (x11-utils)': '/usr/bin/xprop',
  'python3 with GdkPixbuf': '/usr/bin/python3',
}
const missing = Object.entries(components)
  .filter(([, path]) => {
    try {
      accessSync(path, constants.X_OK)
      return false
    } catch {
      return true
    }
  })
  .map(([name]) => name)
const skip = missing.length
  ? `real desktop components missing: ${missing.join(', ')} (scripts/bootstrap installs them)`
  : false
if (skip) console.error(`real-desktop.test.ts: SKIPPED, ${skip}`)

// One panel with only the notification area: xfce4-panel's status-notifier host.
const panelChannel = `<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="size" type="uint" value="26"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
`
// The notification server keeps a log of everything it is sent: what it received, in its words.
const notifydChannel = `<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-notifyd" version="1.0">
  <property name="notification-log" type="bool" value="true"/>
  <property name="log-level" type="uint" value="1"/>
  <property name="log-level-apps" type="uint" value="0"/>
</channel>
`

/** The icon of each size as the window manager reads it: ARGB cardinals, hashed. */
interface IconImage {
  width: number
  height: number
  sha256: string
}

const hashCardinals = (values: number[]) => createHash('sha256').update(values.join(',')).digest('hex')

/** Parses `xprop -notype 32c _NET_WM_ICON`: width, height, then width×height pixels, repeated. */
function parseWindowIcon(output: string): IconImage[] {
  const numbers = (output.split('=')[1] ?? '').split(',').map((n) => Number(n.trim())).filter((n) => !Number.isNaN(n))
  const images: IconImage[] = []
  for (let at = 0; at + 2 <= numbers.length; ) {
    const [width = 0, height = 0] = numbers.slice(at, at + 2)
    const pixels = numbers.slice(at + 2, at + 2 + width * height)
    assert.equal(pixels.length, width * height, 'a truncated icon in _NET_WM_ICON')
    images.push({ width, height, sha256: hashCardinals(pixels) })
    at += 2 + width * height
  }
  return images
}

/** The installed icon files turned into the same ARGB cardinals (GdkPixbuf decodes the PNGs). */
async function installedIcons(prefix: string, sizes: number[]): Promise<IconImage[]> {
  const script = `
import json, sys, gi
gi.require_version('GdkPixbuf', '2.0')
from gi.repository import GdkPixbuf
out = []
for path in sys.argv[1:]:
    p = GdkPixbuf.Pixbuf.new_from_file(path)
    data, n, stride = p.get_pixels(), p.get_n_channels(), p.get_rowstride()
    values = []
    for y in range(p.get_height()):
        for x in range(p.get_width()):
            o = y * stride + x * n
            r, g, b = data[o], data[o + 1], data[o + 2]
            a = data[o + 3] if n == 4 else 255
            values.append((a << 24) | (r << 16) | (g << 8) | b)
    out.append({'width': p.get_width(), 'height': p.get_height(), 'values': values})
print(json.dumps(out))
`
  const files = sizes.map((s) => join(prefix, 'share', 'icons', 'hicolor', `${s}x${s}`, 'apps', `${APP_ID}.png`))
  const { stdout } = await run('/usr/bin/python3', ['-c', script, ...files], { maxBuffer: 64 * 1024 * 1024 })
  return (JSON.parse(stdout) as { width: number; height: number; values: number[] }[]).map((i) => ({
    width: i.width,
    height: i.height,
    sha256: hashCardinals(i.values),
  }))
}

describe('beside a real desktop (xfce4-panel, xfce4-notifyd, plank with bamf, openbox)', { skip }, () => {
  let service: RunningService
  let prefix: string
  let profile: DesktopProfile
  let bus: SessionBus
  let env: Record<string, string>
  const desktop: ChildProcess[] = []
  let app: DesktopApp

  /** A method call on the private bus through gdbus; the reply in GVariant text. */
  const call = async (dest: string, path: string, method: string, ...args: string[]) =>
    (await run('gdbus', ['call', '--session', '--dest', dest, '--object-path', path, '--method', method, '--', ...args], { env }))
      .stdout
  const hasOwner = async (name: string) =>
    (await call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', name)).includes(
      'true',
    )
  const startComponent = (command: string, args: string[] = []) => {
    const child = spawn(command, args, { env, stdio: 'ignore' })
    desktop.push(child)
    return child
  }

  before(async () => {
    service = await startService()
    prefix = mkdtempSync(join(tmpdir(), 'pelimo-prefix-'))
    await run('cmake', ['--install', shellBuild, '--prefix', prefix])
    profile = createProfile()
    const channels = join(profile.env.XDG_CONFIG_HOME!, 'xfce4', 'xfconf', 'xfce-perchannel-xml')
    mkdirSync(channels, { recursive: true })
    writeFileSync(join(channels, 'xfce4-panel.xml'), panelChannel)
    writeFileSync(join(channels, 'xfce4-notifyd.xml'), notifydChannel)
    const runtime = join(profile.dir, 'runtime')
    mkdirSync(runtime, { mode: 0o700 })
    env = {
      ...(process.env as Record<string, string>),
      ...profile.env,
      // The installed entry and icons are found the way a desktop finds them.
      XDG_DATA_DIRS: `${join(prefix, 'share')}:/usr/share`,
      XDG_RUNTIME_DIR: runtime,
      GSETTINGS_BACKEND: 'memory',
      NO_AT_BRIDGE: '1',
    }
    // Activated services (the configuration store, the notification server, bamf) take the bus's
    // environment, so the bus gets the simulated user's.
    bus = await startBus({ env })
    env.DBUS_SESSION_BUS_ADDRESS = bus.address

    startComponent(components.openbox!, ['--sm-disable'])
    await waitFor('openbox to manage the screen', async () =>
      (await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env })).stdout.includes('window id'),
    )
    startComponent(components['xfce4-panel']!)
    await waitFor('the panel to host status-notifier items', async () =>
      (await hasOwner('org.kde.StatusNotifierWatcher')) &&
      (
        await call('org.kde.StatusNotifierWatcher', '/StatusNotifierWatcher', 'org.freedesktop.DBus.Properties.Get',
          'org.kde.StatusNotifierWatcher', 'IsStatusNotifierHostRegistered')
      ).includes('true'),
    )
    startComponent(components.plank!)
    await waitFor('plank on the bus', () => hasOwner('net.launchpad.plank'))
    app = await launchDesktop({ bus, profile, binary: join(prefix, 'bin', 'pelimo'), env })
  })

  after(async () => {
    const stops = [
      () => app?.stop(),
      ...desktop.map((child) => () => stopChild(child)),
      () => bus?.stop(),
      () => service?.stop(),
    ]
    for (const stop of stops) await Promise.resolve().then(stop).catch(() => undefined)
    profile?.remove()
    if (prefix) rmSync(prefix, { recursive: true, force: true })
  })

  test('the tray item is registered with the panel', async () => {
    const pid = await app.pid()
    const items = await waitFor('the item to reach the panel', async () => {
      const reply = await call('org.kde.StatusNotifierWatcher', '/StatusNotifierWatcher',
        'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierWatcher', 'RegisteredStatusNotifierItems')
      return reply.includes(`org.kde.StatusNotifierItem-${pid}-`) && reply
    })
    assert.match(items, new RegExp(`org\\.kde\\.StatusNotifierItem-${pid}-\\d+/StatusNotifierItem`))
  })

  test('bamf ties the window to the installed desktop entry, and plank lists it as running', async () => {
    const entry = join(prefix, 'share', 'applications', `${APP_ID}.desktop`)
    await waitFor('bamf to match the window', async () =>
      (await call('org.ayatana.bamf', '/org/ayatana/bamf/matcher',
        'org.ayatana.bamf.matcher.RunningApplicationsDesktopFiles')).includes(`'${entry}'`),
    )
    const [window] = await app.windows()
    assert.ok(window, 'the main window is on the display')
    const application = (await call('org.ayatana.bamf', '/org/ayatana/bamf/matcher',
      'org.ayatana.bamf.matcher.ApplicationForXid', String(Number(window.id)))).match(/'([^']+)'/)?.[1]
    assert.ok(application, 'bamf has an application for the window')
    assert.match(await call('org.ayatana.bamf', application, 'org.ayatana.bamf.application.DesktopFile'), new RegExp(`'${entry}'`))
    await waitFor('plank to list Pelimo as a running application', async () =>
      (await call('net.launchpad.plank', '/net/launchpad/plank/dock1',
        'net.launchpad.plank.Items.GetTransientApplications')).includes(`'file://${entry}'`),
    )
  })

  test('the badge is announced for the entry plank shows', async () => {
    const listener: Peer = await startPeer('launcher_entry_listener.py', bus.address)
    try {
      assert.deepEqual(await app.invoke('set_badge', { count: 7 }), { ok: true, value: null })
      const update = await listener.next((e) => e.event === 'update')
      // plank finds the item by the entry's file name in the application URI.
      assert.equal(update.app_uri, `application://${APP_ID}.desktop`)
      assert.deepEqual(update.properties, { count: 7, 'count-visible': true })
    } finally {
      await listener.stop()
    }
  })

  test('every window carries Pelimo\'s icon at the installed sizes', async () => {
    const expected = await installedIcons(prefix, [32, 128, 256])
    const iconOf = async (id: string) =>
      parseWindowIcon((await run('xprop', ['-len', '16777216', '-id', id, '-notype', '32c', '_NET_WM_ICON'], { env, maxBuffer: 64 * 1024 * 1024 })).stdout)
    const [main] = await app.windows()
    assert.ok(main)
    assert.deepEqual(await iconOf(main.id), expected)

    // A dialog the page opens is another window the shell builds.
    await app.execute(`window.__PELIMO_BRIDGE__.invoke('plugin:dialog|message', { message: 'Hello', title: 'Pelimo dialog' })`)
    const [dialog] = await waitFor('the dialog window', async () => {
      const found = await app.windows('Pelimo dialog')
      return found.length > 0 && found
    })
    assert.deepEqual(await iconOf(dialog!.id), expected)
    await app.closeWindow('Pelimo dialog')
    await waitFor('the dialog to close', async () => (await app.windows('Pelimo dialog')).length === 0)
  })

  test('a notification reaches xfce4-notifyd with its title, body, icon and the page\'s action label', async () => {
    const server = await call('org.freedesktop.Notifications', '/org/freedesktop/Notifications',
      'org.freedesktop.Notifications.GetServerInformation')
    assert.match(server, /Xfce Notify Daemon/)
    const log = join(profile.env.XDG_CACHE_HOME!, 'xfce4', 'notifyd', 'log')
    const cases = [
      { title: 'Анна <anna@example.com>', body: 'Отчёт готов', actionLabel: 'Открыть' },
      { title: 'Anna', body: 'Lunch?', actionLabel: 'Open' },
    ]
    for (const [n, sent] of cases.entries()) {
      assert.deepEqual(await app.invoke('send_link_notification', { ...sent, url: `/mail/inbox/m-${n}` }), { ok: true, value: null })
      const entry = await waitFor('the server to log it', async () => {
        if (!existsSync(log)) return false
        return readFileSync(log, 'utf8').split(/\n(?=\[)/).find((block) => block.includes(`summary=${sent.title}\n`))
      })
      const fields = Object.fromEntries(entry.split('\n').filter((l) => l.includes('=')).map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]))
      assert.equal(fields.body, sent.body)
      assert.equal(fields.app_icon, APP_ID)
      assert.equal(fields['action-id-0'], 'default')
      assert.equal(fields['action-label-0'], sent.actionLabel)
    }
  })
})

function stopChild(child: ChildProcess): Promise<void> {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve()
    const timer = setTimeout(() => child.kill('SIGKILL'), 5000)
    child.once('exit', () => {
      clearTimeout(timer)
      resolve()
    })
    child.kill('SIGTERM')
  })
}
