// The UI's one way to reach the desktop shell: the frozen bridge object the shell injects into
// its own page before any script runs. Outside the shell there is no bridge and `isNative` is false.

export interface PelimoBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>
}

declare global {
  interface Window {
    __PELIMO_BRIDGE__?: PelimoBridge
  }
}

function bridge(): PelimoBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__PELIMO_BRIDGE__
}

/** Inside the desktop shell (evaluated once, at load: the shell injects the bridge before any script). */
export const isNative: boolean = bridge() !== undefined

/** Calls a shell command; rejects with the shell's error text, or at once outside the shell. */
export function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  const target = bridge()
  if (!target) return Promise.reject(new Error(`command \`${command}\` needs the desktop shell`))
  return target.invoke(command, args) as Promise<T>
}

/** Subscribes to a shell event; resolves to the function that unsubscribes. */
export function listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
  const target = bridge()
  if (!target) return Promise.reject(new Error(`event \`${event}\` needs the desktop shell`))
  return target.listen(event, handler)
}
