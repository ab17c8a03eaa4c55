// Starts the real service in this process on a free port, over a scratch data folder and an SMTP
// capture as its relay, and talks to it over real HTTP.
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, before } from 'node:test'
import WebSocket from 'ws'
import { Api } from '../../../contract/tests/client.ts'
import type { Log } from '../../log.ts'
import { imapSide } from '../../mailboxes/imap-side.ts'
import { startService, type MailSide, type RunningService, type StartOptions } from '../../main.ts'
import { SmtpCapture } from './smtp-capture.ts'

export { Api }

export interface LogLine {
  level: string
  event: string
  fields: Record<string, unknown>
}

/** A log that keeps its lines for the test to read. */
export function memoryLog(lines: LogLine[] = []): Log & { lines: LogLine[] } {
  const keep = (level: string) => (event: string, fields: Record<string, unknown> = {}) => {
    lines.push({ level, event, fields: JSON.parse(JSON.stringify(fields)) as Record<string, unknown> })
  }
  return { lines, info: keep('info'), warn: keep('warn'), error: keep('error') }
}

/** Asks `probe` every 100 ms, for at most 15 s, until it answers something. */
export async function until<T>(what: string, probe: () => Promise<T | undefined>): Promise<T> {
  for (let i = 0; i < 150; i++) {
    const value = await probe()
    if (value !== undefined) return value
    await new Promise((wake) => setTimeout(wake, 100))
  }
  throw new Error(`timed out waiting for ${what}`)
}

export function scratchDir(prefix = 'pelimo-service-'): string {
  return mkdtempSync(join(tmpdir(), prefix))
}

export interface Harness {
  service: RunningService
  url: string
  dataDir: string
  smtp: SmtpCapture
  log: Log & { lines: LogLine[] }
  /** stops the service and starts it again on the same data folder */
  restart(overrides?: Partial<StartOptions>): Promise<void>
}

/** One service per test file, with its own data folder and SMTP capture. */
export function useService(overrides: Partial<StartOptions> = {}, mail: MailSide = imapSide): Harness {
  const holder = {} as Harness
  let options: StartOptions = {}
  before(async () => {
    holder.dataDir = scratchDir()
    holder.smtp = new SmtpCapture()
    holder.log = memoryLog()
    const smtpUrl = await holder.smtp.start()
    options = { host: '127.0.0.1', port: 0, publicOrigin: '', allowedOrigins: [], dataDir: holder.dataDir, smtpUrl, encryptionKey: null,
      emailVerification: true, verificationCooldownSeconds: 60, log: holder.log, mail, ...overrides }
    holder.service = await startService(options)
    holder.url = holder.service.url
    holder.restart = async (more = {}) => {
      await holder.service.close()
      // A new port: the clients' pooled connections to the old one are closed, not reused.
      options = { ...options, ...more }
      holder.service = await startService(options)
      holder.url = holder.service.url
    }
  })
  after(async () => {
    await holder.service?.close()
    await holder.smtp?.close()
    if (holder.dataDir) rmSync(holder.dataDir, { recursive: true, force: true })
  })
  return holder
}

export const DEVICE = { name: 'Test runner', platform: 'linux' }
export const PASSWORD = 'a good long password'

let counter = 0
export const newAddress = (): string => `user${++counter}-${process.pid}-${Date.now()}@example.test`

/** Signs up a new user; answers the client holding its token, the reply and the address. */
export async function signUp(url: string, email = newAddress(), password = PASSWORD): Promise<{ api: Api; reply: Awaited<ReturnType<Api['post']>>; email: string }> {
  const api = new Api(url)
  const reply = await api.post('/auth/signup', { email, password, displayName: 'New User', device: DEVICE })
  api.token = reply.body?.token ?? null
  return { api, reply, email }
}

/** The confirmation code and link from a captured confirmation mail. */
export function confirmation(text: string): { code: string; token: string } {
  const code = /confirmation code is (\d{6})/.exec(text)?.[1]
  const token = /\/verify\?token=([A-Za-z0-9_-]+)/.exec(text)?.[1]
  if (!code || !token) throw new Error(`no code and link in: ${text}`)
  return { code, token }
}

/** Opens the realtime channel with `token`; answers the socket and the frames it receives. */
export async function openChannel(url: string, token: string): Promise<{ socket: WebSocket; frames: any[]; closed: Promise<number>; next: (type: string) => Promise<any> }> {
  const socket = new WebSocket(url.replace('http', 'ws') + '/api/v1/ws')
  const frames: any[] = []
  const listeners: (() => void)[] = []
  socket.on('message', (data) => {
    frames.push(JSON.parse(data.toString()))
    for (const wake of listeners.splice(0)) wake()
  })
  const closed = new Promise<number>((done) => socket.on('close', (code) => done(code)))
  await new Promise((done, fail) => {
    socket.once('open', done)
    socket.once('error', fail)
  })
  socket.send(JSON.stringify({ type: 'auth', token }))
  const next = async (type: string) => {
    const deadline = Date.now() + 5000
    for (;;) {
      const found = frames.find((f) => f.type === type)
      if (found) {
        frames.splice(frames.indexOf(found), 1)
        return found
      }
      if (Date.now() > deadline) throw new Error(`no "${type}" frame; got ${JSON.stringify(frames)}`)
      await new Promise<void>((wake) => {
        const timer = setTimeout(wake, deadline - Date.now())
        listeners.push(() => {
          clearTimeout(timer)
          wake()
        })
      })
    }
  }
  return { socket, frames, closed, next }
}

