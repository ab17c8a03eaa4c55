// Small D-Bus peers of our own (e2e/desktop/peers/*.py) that stand in for the desktop: a
// notification server, a status-notifier watcher, a launcher-entry listener. Each reports what
// happened as JSON lines and takes commands as JSON lines.
import { spawn, type ChildProcess } from 'node:child_process'
import { fileURLToPath } from 'node:url'
import { holdChild } from '../../support/openResources.ts'

const peersDir = fileURLToPath(new URL('../peers/', import.meta.url))

// Peers must not outlive the test process, even when a test ends abruptly.
const running = new Set<ChildProcess>()
process.once('exit', () => {
  for (const child of running) child.kill('SIGKILL')
})

export interface PeerEvent {
  event: string
  [field: string]: unknown
}

export interface Peer {
  /** Everything the peer reported so far, in order. */
  readonly events: PeerEvent[]
  /** Waits for the first report (from `since` on) that matches. */
  next(match: (e: PeerEvent) => boolean, options?: { since?: number; timeoutMs?: number }): Promise<PeerEvent>
  /** Sends a command and waits for the peer's "done". */
  command(cmd: Record<string, unknown>): Promise<void>
  stop(): Promise<void>
}

/** Starts a peer on the session bus at `busAddress` and waits until it owns its name. */
export async function startPeer(script: string, busAddress: string, args: string[] = []): Promise<Peer> {
  // Debian's interpreter: it has the GObject bindings the peers use.
  const child: ChildProcess = spawn('/usr/bin/python3', [peersDir + script, ...args], {
    cwd: peersDir,
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: busAddress, PYTHONUNBUFFERED: '1' },
    stdio: ['pipe', 'pipe', 'pipe'],
  })
  running.add(child)
  child.once('exit', () => running.delete(child))
  holdChild(`test peer ${script}`, child)
  const events: PeerEvent[] = []
  const waiters = new Set<() => void>()
  let stderr = ''
  let buffered = ''
  child.stdout!.on('data', (chunk: Buffer) => {
    buffered += chunk.toString()
    let newline: number
    while ((newline = buffered.indexOf('\n')) >= 0) {
      const line = buffered.slice(0, newline).trim()
      buffered = buffered.slice(newline + 1)
      if (!line) continue
      events.push(JSON.parse(line) as PeerEvent)
      for (const wake of [...waiters]) wake()
    }
  })
  child.stderr!.on('data', (chunk: Buffer) => (stderr += chunk.toString()))
  child.on('exit', () => {
    for (const wake of [...waiters]) wake()
  })

  const next: Peer['next'] = (match, { since = 0, timeoutMs = 15_000 } = {}) =>
    new Promise((resolve, reject) => {
      const check = () => {
        const failed = events.slice(since).find((e) => e.event === 'peer-error')
        if (failed) return finish(() => reject(new Error(`${script}: ${JSON.stringify(failed)}`)))
        const found = events.slice(since).find(match)
        if (found) return finish(() => resolve(found))
        if (child.exitCode !== null || child.signalCode !== null) {
          finish(() => reject(new Error(`${script} ended (${child.exitCode}); stderr:\n${stderr}`)))
        }
      }
      const timer = setTimeout(
        () => finish(() => reject(new Error(`${script}: no matching report in ${timeoutMs} ms; got ${JSON.stringify(events)}\n${stderr}`))),
        timeoutMs,
      )
      const finish = (settle: () => void) => {
        clearTimeout(timer)
        waiters.delete(check)
        settle()
      }
      waiters.add(check)
      check()
    })

  const peer: Peer = {
    events,
    next,
    async command(cmd) {
      const since = events.length
      child.stdin!.write(JSON.stringify(cmd) + '\n')
      await next((e) => e.event === 'done' && e.cmd === cmd.cmd, { since })
    },
    stop: () =>
      new Promise<void>((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null) return resolve()
        child.once('exit', () => resolve())
        child.stdin!.end()
        setTimeout(() => child.kill('SIGKILL'), 2000).unref()
      }),
  }
  await next((e) => e.event === 'ready')
  return peer
}
