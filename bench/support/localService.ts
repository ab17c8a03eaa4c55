// The local service as the Chromium benches start it: a child process on its own port, asked until
// it answers.
import { spawn } from 'node:child_process'
import { fileURLToPath } from 'node:url'

const root = fileURLToPath(new URL('../..', import.meta.url))

export interface LocalService {
  origin: string
  /** Resolves once the service answers; a seeded large mailbox can take a minute or two. */
  ready: (timeoutMs?: number) => Promise<void>
  stop: () => void
}

export function startLocalService(port: number, env: Record<string, string>): LocalService {
  const origin = `http://127.0.0.1:${port}`
  const child = spawn(process.execPath, ['--import', 'tsx', 'devservice/main.ts'], {
    cwd: root,
    env: { ...process.env, PELIMO_HOST: '127.0.0.1', PELIMO_PORT: String(port), PELIMO_DEMO_MAIL_SECONDS: '0', ...env },
    stdio: 'ignore',
  })
  return {
    origin,
    async ready(timeoutMs = 30_000) {
      const deadline = Date.now() + timeoutMs
      for (;;) {
        try {
          await fetch(`${origin}/api/v1/me`)
          return
        } catch {
          if (Date.now() > deadline) throw new Error('the local service did not start')
          await new Promise((resolve) => setTimeout(resolve, 100))
        }
      }
    },
    stop: () => void child.kill('SIGTERM'),
  }
}
