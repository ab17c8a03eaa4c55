import assert from 'node:assert/strict'
import { spawn, type ChildProcess } from 'node:child_process'
import { once } from 'node:events'
import { rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, describe, test } from 'node:test'
import { holdChild } from '../../e2e/support/openResources.ts'
import { scratchDir } from './support/service.ts'

const MAIN = new URL('../main.ts', import.meta.url).pathname
const dirs: string[] = []
const children: ChildProcess[] = []
after(() => {
  // A test that failed half-way leaves its service running: it goes with the file.
  for (const child of children) if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL')
  dirs.forEach((dir) => rmSync(dir, { recursive: true, force: true }))
})

function folder(): string {
  const dir = scratchDir()
  dirs.push(dir)
  return dir
}

/** A provider table file holding `table`. */
function providerTable(table: unknown): string {
  const file = join(folder(), 'oauth-providers.json')
  writeFileSync(file, JSON.stringify(table))
  return file
}

/** Runs the service as its own process; stdin stays open so PELIMO_EXIT_WITH_INPUT can end it. */
function run(env: Record<string, string>) {
  const child = holdChild('service process', spawn(process.execPath, ['--import', 'tsx', MAIN], {
    env: { PATH: process.env.PATH, HOME: folder(), PELIMO_PORT: '0', PELIMO_DATA_DIR: folder(), PELIMO_EXIT_WITH_INPUT: '1', ...env },
    stdio: ['pipe', 'pipe', 'pipe'],
  }))
  children.push(child)
  let stdout = ''
  let stderr = ''
  child.stdout!.on('data', (chunk: Buffer) => (stdout += chunk.toString()))
  child.stderr!.on('data', (chunk: Buffer) => (stderr += chunk.toString()))
  const exited = once(child, 'exit').then(([code]) => code as number | null)
  /** resolves with the start line's URL, or rejects when the process ends first */
  const started = new Promise<string>((resolve, reject) => {
    const look = () => {
      const match = /^Pelimo service: (http:\/\/\S+) /m.exec(stdout)
      if (match) resolve(match[1]!)
    }
    child.stdout!.on('data', look)
    void exited.then((code) => reject(new Error(`the service ended (${code}) before its start line: ${stderr}`)))
  })
  // Only the tests that wait for the start line look at its failure.
  started.catch(() => {})
  return { child, exited, started, out: () => stdout, err: () => stderr }
}

describe('the service as a process', () => {
  test('a wrong setting stops the start with a message naming it, without repeating a secret', async () => {
    const secret = 'not-a-key-but-secret-9f8e7d'
    const cases: [Record<string, string>, RegExp][] = [
      [{ PELIMO_PORT: 'eighty' }, /PELIMO_PORT must be a whole number/],
      [{ PELIMO_ENCRYPTION_KEY: secret }, /PELIMO_ENCRYPTION_KEY must be 32 bytes/],
      [{ PELIMO_SMTP_URL: 'http://relay.example.test' }, /PELIMO_SMTP_URL must be an smtp:\/\/ or smtps:\/\/ address/],
      [{ PELIMO_PUBLIC_ORIGIN: 'mail.example.test/path' }, /PELIMO_PUBLIC_ORIGIN must be an origin/],
      [{ PELIMO_EMAIL_VERIFICATION: 'maybe' }, /PELIMO_EMAIL_VERIFICATION must be 1 or 0/],
      [{ PELIMO_OAUTH_PROVIDERS: providerTable({ google: { clientId: 'pelimo', clientSecret: secret, scopes: 'mail' } }) }, /PELIMO_OAUTH_PROVIDERS google\.scopes must be a non-empty list/],
    ]
    for (const [env, message] of cases) {
      const service = run(env)
      assert.equal(await service.exited, 1, JSON.stringify(env))
      assert.match(service.err(), message)
      assert.ok(!service.err().includes(secret) && !service.out().includes(secret))
    }
  })

  test('starts with its start line and JSON log lines, says where its key and mail go, and ends with its input', async () => {
    const service = run({})
    const url = await service.started
    const reply = await fetch(`${url}/api/v1/me`)
    assert.equal(reply.status, 401)
    assert.equal(((await reply.json()) as { error: { code: string } }).error.code, 'unauthorized')
    const lines = service.out().split('\n').filter((line) => line.startsWith('{')).map((line) => JSON.parse(line) as { level: string; event: string; at: string })
    const events = lines.map((l) => l.event)
    for (const expected of ['service.key_created', 'service_mail.no_relay', 'service.started']) assert.ok(events.includes(expected), events.join())
    assert.ok(lines.every((l) => Date.parse(l.at) > 0 && ['info', 'warn', 'error'].includes(l.level)))
    service.child.stdin!.end()
    assert.equal(await service.exited, 0)
  })

  test('a settings file is read, and the environment wins over it', async () => {
    const file = join(folder(), 'settings.json')
    writeFileSync(file, JSON.stringify({ PELIMO_PORT: 1, PELIMO_EMAIL_VERIFICATION: false }))
    const service = run({ PELIMO_CONFIG: file })
    const url = await service.started
    const signup = await fetch(`${url}/api/v1/auth/signup`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ email: 'file@example.test', password: 'a good long password' }),
    })
    // Confirmation off (from the file): no delivery outcome, and mail is open at once.
    const body = (await signup.json()) as { features: { emailVerification: boolean }; verificationDelivery?: string }
    assert.deepEqual([body.features.emailVerification, body.verificationDelivery], [false, undefined])
    service.child.stdin!.end()
    await service.exited
    writeFileSync(file, JSON.stringify({ PELIMO_PORTT: 1 }))
    const wrong = run({ PELIMO_CONFIG: file })
    assert.equal(await wrong.exited, 1)
    assert.match(wrong.err(), /PELIMO_CONFIG holds PELIMO_PORTT, which is not a setting/)
  })
})
