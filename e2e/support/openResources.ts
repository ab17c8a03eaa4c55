// What a test file has started and not yet closed (services, browsers, buses, peers, desktop
// processes), by name, so that a file that does not end can say what keeps it alive.
import type { ChildProcess } from 'node:child_process'

// One registry per process, however often this module is loaded (the watchdog is loaded before
// the test file, and a loader may give each its own instance).
const registry = ((globalThis as Record<symbol, unknown>)[Symbol.for('pelimo.openResources')] ??= {
  open: new Map<number, string>(),
  next: 1,
}) as { open: Map<number, string>; next: number }

/** Notes that `what` is open; call the returned function once it is closed. */
export function holdOpen(what: string): () => void {
  const id = registry.next++
  registry.open.set(id, what)
  return () => registry.open.delete(id)
}

/**
 * Notes a child process as open until it exits. Its output pipes no longer keep the test process
 * alive once it has gone: a process it started (an activated D-Bus service, the application
 * behind a WebDriver) may hold the other ends for longer.
 */
export function holdChild(what: string, child: ChildProcess): ChildProcess {
  const release = holdOpen(`${what} (pid ${child.pid ?? '?'})`)
  child.once('exit', () => {
    release()
    for (const stream of [child.stdout, child.stderr]) {
      const socket = stream as (NodeJS.ReadableStream & { unref?: () => void; destroy?: () => void }) | null
      socket?.unref?.()
    }
  })
  child.once('error', () => release())
  return child
}

/** The names of everything still open, oldest first. */
export function stillOpen(): string[] {
  return [...registry.open.values()]
}
