// The real service against a 10,000-message inbox on a loopback Dovecot: from adding the mailbox to
// its first page, to the whole mailbox synchronised, from a delivery to its "message.new" on the
// WebSocket, a page of 50 read back from the store, and the service's resident memory. The service
// runs as its own process, as scripts/service runs it, so its memory is its own. Reports; never fails.
//   node --import tsx bench/service-imap.ts [messages]
import { spawn, type ChildProcess } from 'node:child_process'
import { chownSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { performance } from 'node:perf_hooks'
import WebSocket from 'ws'
import { startDovecot, type Dovecot } from '../service/dev/dovecot.ts'

const TOTAL = Number(process.argv[2] ?? 10_000)
const MAILBOX = { email: 'bench@imap.test', password: 'bench imap password' }
const USER = { email: 'bench@pelimo.test', password: 'a long bench password' }
const DEVICE = { name: 'Bench', platform: 'linux' }
const LIMIT_MS = 15 * 60_000
const words = ['invoice', 'meeting', 'report', 'holiday', 'budget', 'release', 'contract', 'review', 'lunch', 'travel']

const figures: Array<[string, string]> = []
const report = (what: string, value: string) => {
  figures.push([what, value])
  console.log(`${what}: ${value}`)
}
const ms = (value: number) => `${value.toFixed(0)} ms`

function message(i: number): string {
  const date = new Date(Date.UTC(2020, 0, 1) + i * 3_600_000)
  return [
    `From: Sender ${i % 500} <sender${i % 500}@bench.test>`,
    `To: Bench <${MAILBOX.email}>`,
    `Subject: ${words[i % words.length]} number ${i}`,
    `Message-ID: <m${i}@bench.test>`,
    `Date: ${date.toUTCString()}`,
    'Content-Type: text/plain; charset=utf-8',
    '',
    `A short note about the ${words[(i * 7) % words.length]} of week ${i % 52}.`,
    '',
  ].join('\r\n')
}

/** The mail written straight into the maildir before the server first opens it: far quicker than
 * handing 10,000 messages over one by one, and the server indexes them as it would any maildir. */
function fillMaildir(server: Dovecot, count: number): void {
  const root = server.maildir(MAILBOX.email)
  for (const part of ['cur', 'new', 'tmp']) mkdirSync(join(root, part), { recursive: true })
  const stamp = Math.floor(Date.now() / 1000)
  for (let i = 0; i < count; i++) writeFileSync(join(root, 'cur', `${stamp - count + i}.M${i}P${process.pid}.bench:2,${i % 3 ? 'S' : ''}`), message(i))
  if (process.getuid?.() === 0) {
    const nobody = readFileSync('/etc/passwd', 'utf8').split('\n').find((line) => line.startsWith('nobody:'))!.split(':')
    const [uid, gid] = [Number(nobody[2]), Number(nobody[3])]
    const chownAll = (path: string): void => {
      chownSync(path, uid, gid)
      if (statSync(path).isDirectory()) for (const entry of readdirSync(path)) chownAll(join(path, entry))
    }
    chownAll(join(root, '..'))
  }
}

async function startServiceProcess(dataDir: string): Promise<{ child: ChildProcess; url: string }> {
  const child = spawn(process.execPath, ['--max-semi-space-size=1', ...(process.env.BENCH_SERVICE_BUNDLE ? [process.env.BENCH_SERVICE_BUNDLE] : ['--import', 'tsx', 'service/main.ts'])], {
    env: { ...process.env, PELIMO_HOST: '127.0.0.1', PELIMO_PORT: '0', PELIMO_DATA_DIR: dataDir, PELIMO_EMAIL_VERIFICATION: '0', PELIMO_SMTP_URL: '', PELIMO_EXIT_WITH_INPUT: '1' },
    stdio: ['pipe', 'pipe', 'pipe'],
  })
  let output = ''
  return await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the service did not start:\n${output}`)), 60_000)
    const seen = (chunk: Buffer) => {
      output += chunk.toString()
      const url = /Pelimo service: (http:\/\/\S+)/.exec(output)?.[1]
      if (url) {
        clearTimeout(timer)
        resolve({ child, url })
      }
    }
    child.stdout!.on('data', seen)
    child.stderr!.on('data', seen)
    child.once('exit', (code) => reject(new Error(`the service exited (${code}):\n${output}`)))
  })
}

async function call<T = any>(url: string, method: string, path: string, token: string | null, body?: unknown): Promise<{ status: number; body: T }> {
  const reply = await fetch(`${url}/api/v1${path}`, {
    method,
    headers: { ...(body === undefined ? {} : { 'Content-Type': 'application/json' }), ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  const text = await reply.text()
  return { status: reply.status, body: (text ? JSON.parse(text) : undefined) as T }
}

/** CPU time (user and system) a process has used so far, in milliseconds: unlike wall time, it does not
 * grow with the load of a shared machine. */
const cpuOf = (pid: number) => {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1]!.split(' ')
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100
}
const rssOf = (pid: number) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0) / 1024

/** Resolves when `test` holds, checking after each WebSocket frame and at least every 250 ms. */
function until<T>(frames: { on(listener: () => void): () => void }, test: () => Promise<T | undefined>, limitMs = LIMIT_MS): Promise<T> {
  return new Promise((resolve, reject) => {
    const deadline = Date.now() + limitMs
    let busy = false
    const check = async () => {
      if (busy) return
      busy = true
      try {
        const value = await test()
        if (value !== undefined) return finish(() => resolve(value))
        if (Date.now() > deadline) finish(() => reject(new Error('gave up waiting')))
      } catch (error) {
        finish(() => reject(error as Error))
      } finally {
        busy = false
      }
    }
    const timer = setInterval(check, 250)
    const off = frames.on(() => void check())
    const finish = (done: () => void) => {
      clearInterval(timer)
      off()
      done()
    }
    void check()
  })
}

async function main(): Promise<void> {
  console.log(`service-imap: ${TOTAL} messages in the inbox, Dovecot on loopback, the service ${process.env.BENCH_SERVICE_BUNDLE ? 'bundled as packaged' : 'from source through tsx'} (load ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')})`)
  const server = await startDovecot()
  const dataDir = mkdtempSync(join(tmpdir(), 'pelimo-bench-imap-'))
  let service: { child: ChildProcess; url: string } | undefined
  let socket: WebSocket | undefined
  try {
    await server.addUser(MAILBOX.email, MAILBOX.password)
    let begun = performance.now()
    fillMaildir(server, TOTAL)
    await server.doveadm('index', '-u', MAILBOX.email, 'INBOX')
    report('inbox written and indexed by Dovecot', ms(performance.now() - begun))

    service = await startServiceProcess(dataDir)
    const up = await call<{ token: string }>(service.url, 'POST', '/auth/signup', null, { ...USER, displayName: 'Bench', device: DEVICE })
    const token = up.body.token
    const listeners = new Set<() => void>()
    const frames: Array<{ type: string; data: any; at: number }> = []
    const hub = { on: (listener: () => void) => (listeners.add(listener), () => void listeners.delete(listener)) }
    socket = new WebSocket(service.url.replace('http', 'ws') + '/api/v1/ws')
    socket.on('message', (data) => {
      frames.push({ ...(JSON.parse(data.toString()) as { type: string; data: any }), at: performance.now() })
      for (const listener of listeners) listener()
    })
    await new Promise((resolve, reject) => (socket!.once('open', resolve), socket!.once('error', reject)))
    socket.send(JSON.stringify({ type: 'auth', token }))

    report('service resident memory before the mailbox is added', `${rssOf(service.child.pid!).toFixed(0)} MiB`)
    const cpuBefore = cpuOf(service.child.pid!)
    begun = performance.now()
    const imap = { host: server.host, port: server.imapPort, security: 'none', username: MAILBOX.email }
    const added = await call<{ id: string }>(service.url, 'POST', '/mail/accounts', token, { email: MAILBOX.email, password: MAILBOX.password, imap, smtp: { ...imap, port: 587 } })
    if (added.status !== 201) throw new Error(`adding the mailbox answered ${added.status}: ${JSON.stringify(added.body)}`)
    report('adding the mailbox (login checked, stored)', ms(performance.now() - begun))
    const inbox = await until(hub, async () => {
      const folders = await call<Array<{ id: string; role: string }>>(service!.url, 'GET', '/mail/folders', token)
      return folders.status === 200 ? folders.body.find((f) => f.role === 'inbox') : undefined
    })
    const firstPage = await until(hub, async () => {
      const page = await call<{ items: unknown[] }>(service!.url, 'GET', `/mail/messages?folder=${inbox.id}&limit=50`, token)
      return page.status === 200 && page.body.items.length > 0 ? page.body.items.length : undefined
    })
    report(`from adding the mailbox to its first page (${firstPage} rows)`, ms(performance.now() - begun))
    await until(hub, async () => {
      const accounts = await call<Array<{ id: string; syncStatus: string; lastSyncedAt?: number | null }>>(service!.url, 'GET', '/mail/accounts', token)
      const account = accounts.body.find((a) => a.id === added.body.id)
      return account?.syncStatus === 'idle' && account.lastSyncedAt ? true : undefined
    })
    report('from adding the mailbox to the whole mailbox synchronised', ms(performance.now() - begun))
    report('service CPU time (user and system) for it', ms(cpuOf(service.child.pid!) - cpuBefore))
    // Every third message of the inbox is unread: the whole inbox is held when the count is.
    const listed = await call<Array<{ id: string; unreadCount: number }>>(service.url, 'GET', '/mail/folders', token)
    report('unread in the inbox as listed (a third of it when all is held)', `${listed.body.find((f) => f.id === inbox.id)?.unreadCount} of ${Math.ceil(TOTAL / 3)}`)
    report('service resident memory after the first sync', `${rssOf(service.child.pid!).toFixed(0)} MiB`)

    const subject = `Fresh delivery ${Date.now()}`
    const delivered = performance.now()
    await server.deliver(MAILBOX.email, message(TOTAL + 1).replace(/^Subject: .*$/m, `Subject: ${subject}`))
    const handed = performance.now()
    const arrived = await until(hub, async () => frames.find((f) => f.type === 'message.new' && JSON.stringify(f.data).includes(subject)), 120_000)
    report('delivery (LMTP) to its "message.new" on the WebSocket', `${ms(arrived.at - delivered)} (LMTP itself ${ms(handed - delivered)})`)

    const times: number[] = []
    let rows = 0
    for (let i = 0; i < 20; i++) {
      const start = performance.now()
      const page = await call<{ items: unknown[] }>(service.url, 'GET', `/mail/messages?folder=${inbox.id}&limit=50`, token)
      times.push(performance.now() - start)
      rows = page.body.items.length
    }
    times.sort((a, b) => a - b)
    report(`a page of ${rows} from the store over HTTP (20 reads)`, `median ${times[10]!.toFixed(1)} ms, slowest ${times[19]!.toFixed(1)} ms`)
    report('service resident memory at the end', `${rssOf(service.child.pid!).toFixed(0)} MiB`)
  } catch (error) {
    report('stopped early', (error as Error).message.split('\n')[0]!)
  } finally {
    socket?.close()
    if (service) {
      const gone = new Promise((resolve) => service!.child.once('exit', resolve))
      service.child.kill('SIGTERM')
      await gone
    }
    await server.stop()
    rmSync(dataDir, { recursive: true, force: true })
  }
}

await main()
