// The operators' console over a full database: 1,000 users, 5,000 mailboxes (with 20 messages each)
// and 20,000 audit events inserted directly, then each console page asked for over HTTP and timed
// (after one unmeasured request each).
// Run with `node --import tsx bench/service-console.ts`. Figures only (goal: 100 ms a page); nothing
// here fails on time.
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { randomBytes } from 'node:crypto'
import { newSecret, seal, sha256 } from '../service/crypto.ts'
import { Database } from '../service/storage/database.ts'
import { startService, type MailSide } from '../service/main.ts'

const USERS = 1000
const MAILBOXES_PER_USER = 5
const MESSAGES_PER_MAILBOX = 20
const EVENTS = 20_000
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 20)
const DAY = 24 * 3600_000
// Credentials sealed under the key the service is started with: at start it takes up every mailbox that
// is not paused, and one it cannot open would be marked failing.
const KEY = randomBytes(32)

// No mail server: the console is measured, not the synchronisation.
const idleMail: MailSide = {
  probe: async () => {},
  start: () => ({
    engine: { start: () => {}, syncNow: () => {}, stop: async () => {}, close: async () => {} },
    operations: null,
    dropMail: async () => {},
  }),
}

function fill(dataDir: string, token: string): { operatorId: string; someUser: string; someAccount: string } {
  const db = Database.open(dataDir)
  const now = Date.now()
  const STATUSES = ['idle', 'idle', 'idle', 'error', 'paused']
  db.write((c) => {
    const user = c.prepare(`INSERT INTO users (id, email, display_name, email_verified, is_admin, created_at, last_active_at) VALUES (?, ?, ?, ?, ?, ?, ?)`)
    const account = c.prepare(`INSERT INTO accounts (id, user_id, email, email_key, provider, sync_status, sync_error, paused_reason, last_synced_at,
      imap_host, imap_port, imap_security, imap_username, smtp_host, smtp_port, smtp_security, smtp_username, credentials, created_at)
      VALUES (?, ?, ?, ?, 'custom', ?, ?, ?, ?, 'imap.example.test', 993, 'tls', ?, 'smtp.example.test', 465, 'tls', ?, ?, ?)`)
    const folder = c.prepare(`INSERT INTO mail_folders (id, account_id, user_id, name, display_name, role) VALUES (?, ?, ?, 'INBOX', 'Inbox', 'inbox')`)
    const message = c.prepare(`INSERT INTO mail_messages (id, account_id, user_id, folder_id, uid, thread_id, subject, snippet, date, size) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`)
    const session = c.prepare(`INSERT INTO sessions (id, user_id, token_hash, device_name, platform, created_at, last_seen_at) VALUES (?, ?, ?, 'Bench', 'linux', ?, ?)`)
    const event = c.prepare(`INSERT INTO audit_events (type, user_id, props, created_at) VALUES (?, ?, '{}', ?)`)
    for (let u = 0; u < USERS; u++) {
      const userId = `u${u}`
      const created = now - (u % 90) * DAY - u
      user.run(userId, `person${u}@example.test`, `Person ${u}`, u % 3 ? 1 : 0, u === 0 ? 1 : 0, created, now - (u % 40) * DAY)
      session.run(`s${u}`, userId, u === 0 ? sha256(token) : sha256(`other${u}`), created, now)
      for (let m = 0; m < MAILBOXES_PER_USER; m++) {
        const id = `a${u}_${m}`
        const status = STATUSES[(u + m) % STATUSES.length]!
        account.run(id, userId, `box${m}.${u}@example.test`, `box${m}.${u}@example.test`, status, status === 'error' ? 'Login refused' : '',
          status === 'paused' ? 'admin' : '', now - m * 60_000, `box${m}.${u}@example.test`, `box${m}.${u}@example.test`,
          seal(KEY, id, JSON.stringify({ password: 'bench' })), created)
        folder.run(`f${id}`, id, userId)
        for (let k = 0; k < MESSAGES_PER_MAILBOX; k++) message.run(`m${id}_${k}`, id, userId, `f${id}`, k + 1, `t${id}_${k}`, `Subject ${k}`, 'A few words of the message', now - k * 3600_000, 4000 + k)
      }
    }
    const types = ['user.signup', 'user.verified', 'mailbox.added', 'sync.paused', 'sync.resumed']
    for (let e = 0; e < EVENTS; e++) event.run(types[e % types.length]!, `u${e % USERS}`, now - (EVENTS - e) * 60_000)
  })
  db.close()
  return { operatorId: 'u0', someUser: 'u500', someAccount: 'a500_1' }
}

const median = (values: number[]): number => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!

const dataDir = mkdtempSync(join(tmpdir(), 'pelimo-bench-console-'))
const token = newSecret()
const filled = Date.now()
const { someUser, someAccount } = fill(dataDir, token)
console.log(`filled ${USERS} users, ${USERS * MAILBOXES_PER_USER} mailboxes, ${USERS * MAILBOXES_PER_USER * MESSAGES_PER_MAILBOX} messages, ${EVENTS} events in ${Date.now() - filled} ms`)
const quiet = { info: () => {}, warn: () => {}, error: () => {} }
const service = await startService({ host: '127.0.0.1', port: 0, publicOrigin: '', allowedOrigins: [], dataDir, smtpUrl: '', encryptionKey: KEY, log: quiet, mail: idleMail })
try {
  const oldest = new Date(Date.now() - 45 * DAY).toISOString()
  const pages: [string, string, string][] = [
    ['overview', 'GET', '/admin/overview'],
    ['users (first page)', 'GET', '/admin/users?limit=50'],
    ['users (45 days back)', 'GET', `/admin/users?limit=50&before=${encodeURIComponent(oldest)}`],
    ['users (search)', 'GET', '/admin/users?q=person12'],
    ['one user', 'GET', `/admin/users/${someUser}`],
    ['events (first page)', 'GET', '/admin/events?limit=100'],
    ['events (older page)', 'GET', '/admin/events?limit=100&before=ev00005000'],
    ['events (one type)', 'GET', '/admin/events?type=mailbox.added&limit=100'],
    ['events (one user)', 'GET', `/admin/events?user=${someUser}&limit=100`],
    ['sync errors', 'GET', '/admin/sync/errors'],
    ['pause', 'POST', `/admin/accounts/${someAccount}/pause`],
    ['resume', 'POST', `/admin/accounts/${someAccount}/resume`],
  ]
  console.log(`page                      median ms   worst ms   (${ROUNDS} rounds, goal 100 ms)`)
  for (const [name, method, path] of pages) {
    const times: number[] = []
    let bytes = 0
    // One unmeasured round first: the first look at a table after the fill reads it from disk.
    for (let r = -1; r < ROUNDS; r++) {
      const begun = performance.now()
      const reply = await fetch(`${service.url}/api/v1${path}`, { method, headers: { authorization: `Bearer ${token}` } })
      const body = await reply.text()
      if (r >= 0) times.push(performance.now() - begun)
      if (!reply.ok) throw new Error(`${name}: ${reply.status} ${body}`)
      bytes = body.length
    }
    console.log(`${name.padEnd(26)}${median(times).toFixed(1).padStart(9)}${Math.max(...times).toFixed(1).padStart(11)}   ${bytes} bytes`)
  }
} finally {
  await service.close()
  rmSync(dataDir, { recursive: true, force: true })
}
