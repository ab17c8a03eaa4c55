// The set-ups several desktop test files share: the local service and the application with one
// of our D-Bus peers beside it, and the page signed in. Each set-up stops what it started when a
// later step fails, so a broken start leaves nothing running behind the test file.
import { startService, type RunningService } from '../../support/service.ts'
import { launchDesktop, startBus, stopAll, waitFor, type DesktopApp, type SessionBus } from './desktop.ts'
import { startPeer, type Peer, type PeerEvent } from './peers.ts'

/** Runs `start` with a list to put each started piece's stop on; on failure stops them, newest first. */
async function startAll<T>(start: (stops: (() => unknown)[]) => Promise<T>): Promise<T & { stop: () => Promise<void> }> {
  const stops: (() => unknown)[] = []
  const stop = () => stopAll(...[...stops].reverse())
  try {
    return { ...(await start(stops)), stop }
  } catch (error) {
    await stop().catch(() => undefined)
    throw error
  }
}

export interface DesktopWithPeer {
  service: RunningService
  app: DesktopApp
  /** The peer started from `script` on the application's own bus. */
  peer: Peer
  stop: () => Promise<void>
}

/** The service and the application, then the peer `script` on the application's bus. */
export function launchWithPeer(script: string, serviceEnv: Record<string, string> = {}): Promise<DesktopWithPeer> {
  return startAll(async (stops) => {
    const service = await startService(serviceEnv)
    stops.push(() => service.stop())
    const app = await launchDesktop()
    stops.push(() => app.stop())
    const peer = await startPeer(script, app.bus.address)
    stops.push(() => peer.stop())
    return { service, app, peer }
  })
}

export interface DesktopWithTray {
  service: RunningService
  bus: SessionBus
  /** Our status-notifier host, started before the application as a desktop's panel would be. */
  watcher: Peer
  app: DesktopApp
  /** What the application registered with the host: its properties and its menu. */
  registration: PeerEvent
  stop: () => Promise<void>
}

/** The service, a bus with the tray host on it and the application, once its icon is registered. */
export function launchWithTray(serviceEnv: Record<string, string> = {}): Promise<DesktopWithTray> {
  return startAll(async (stops) => {
    const service = await startService(serviceEnv)
    stops.push(() => service.stop())
    const bus = await startBus()
    stops.push(() => bus.stop())
    const watcher = await startPeer('status_notifier_watcher.py', bus.address)
    stops.push(() => watcher.stop())
    const app = await launchDesktop({ bus })
    stops.push(() => app.stop())
    const registration = await watcher.next((event) => event.event === 'registered')
    return { service, bus, watcher, app, registration }
  })
}

/** Signs the page in with `token` and waits for the mail workspace. */
export async function openMailAs(app: DesktopApp, token: string): Promise<void> {
  await app.execute(`localStorage.setItem('pelimo.token', arguments[0]); location.reload()`, token)
  await waitFor('the mail workspace', () => app.execute<boolean>(`return document.querySelector('[data-testid="mail-page"]') !== null`))
}

export async function isVisible(app: DesktopApp): Promise<unknown> {
  return (await app.invoke('plugin:window|is_visible')).value
}

/** Hides the window to the tray and waits until the application says it is hidden. */
export async function hideWindow(app: DesktopApp): Promise<void> {
  const answer = await app.invoke('plugin:window|hide')
  if (!answer.ok) throw new Error(`hiding the window failed: ${answer.error}`)
  await waitFor('the window to be hidden', async () => (await isVisible(app)) === false)
}
