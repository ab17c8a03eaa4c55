// Starts the local Pelimo service as a child process for a test file and stops it afterwards.
import { spawn, type ChildProcess } from 'node:child_process'
import { fileURLToPath } from 'node:url'
import { holdChild } from './openResources.ts'

export const repoRoot = fileURLToPath(new URL('../..', import.meta.url))

/** Port the test build of the UI uses as its default service origin. */
export const TEST_PORT = Number(process.env.PELIMO_TEST_PORT ?? '17801')

export interface RunningService {
  url: string
  stop: () => Promise<void>
  /** Calls a test control under /__dev/ (see devservice/README.md), e.g. control('POST', '/deliver', {...}). */
  control: <T = unknown>(method: string, path: string, body?: unknown) => Promise<T>
}

async function callControl<T>(url: string, method: string, path: string, body?: unknown): Promise<T> {
  const reply = await fetch(`${url}/__dev${path}`, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  const text = await reply.text()
  if (!reply.ok) throw new Error(`test control ${method} ${path} failed: ${reply.status} ${text}`)
  return (text ? JSON.parse(text) : undefined) as T
}

/** Starts a service on the test port, or on `port` when a test needs a second one. */
export async function startService(env: Record<string, string> = {}, port = String(TEST_PORT)): Promise<RunningService> {
  const child: ChildProcess = spawn(process.execPath, ['--import', 'tsx', 'devservice/main.ts'], {
    cwd: repoRoot,
    env: { ...process.env, PELIMO_HOST: '127.0.0.1', PELIMO_PORT: port, PELIMO_DEV_CONTROLS: '1', PELIMO_EXIT_WITH_INPUT: '1', ...env },
    // The service ends when this process does, however it ends: its input closes with us.
    stdio: ['pipe', 'pipe', 'pipe'],
  })
  holdChild(`local service on port ${port}`, child)
  let output = ''
  child.stdout?.on('data', (chunk: Buffer) => (output += chunk.toString()))
  child.stderr?.on('data', (chunk: Buffer) => (output += chunk.toString()))
  const url = `http://127.0.0.1:${port}`
  const deadline = Date.now() + 20_000
  for (;;) {
    if (child.exitCode !== null) throw new Error(`local service exited early:\n${output}`)
    // Only this child's own start line counts: a service left running on the port by an earlier
    // run would answer the probe too, and the tests would run against its data.
    if (output.includes(`Pelimo local service: ${url}`)) {
      try {
        const reply = await fetch(`${url}/api/v1/me`)
        if (reply.status > 0) break
      } catch {
        // not listening yet
      }
    }
    if (Date.now() > deadline) {
      child.kill('SIGKILL')
      throw new Error(`local service did not start in time:\n${output}`)
    }
    await new Promise((r) => setTimeout(r, 100))
  }
  return {
    url,
    control: (method, path, body) => callControl(url, method, path, body),
    stop: () =>
      new Promise<void>((resolve) => {
        if (child.exitCode !== null) return resolve()
        child.once('exit', () => resolve())
        child.kill('SIGTERM')
      }),
  }
}
