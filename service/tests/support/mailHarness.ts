// The sync engine wired to a scratch database, an event sink and a status port that record what they
// are told, and a wait that is woken by each announcement instead of sleeping.
import { EventEmitter } from 'node:events'
import { SyncEngine, type EngineOptions } from '../../imap/engine.ts'
import type { Frame, MailboxAccess, SyncState } from '../../imap/access.ts'
import { MailOperations } from '../../mail/operations.ts'
import { SqliteMailStore } from '../../storage/mail.ts'
import { openMailDatabase, type ScratchDatabase } from './mailDatabase.ts'

export interface Harness {
  db: ScratchDatabase
  mail: SqliteMailStore
  engine: SyncEngine
  ops: MailOperations
  frames: Array<Frame & { userId: string }>
  states: Array<SyncState & { accountId: string }>
  /** Resolves once `test` holds, checking now and after each announcement; fails after `limitMs`. */
  until<T>(what: string, test: () => Promise<T | undefined | false> | T | undefined | false, limitMs?: number): Promise<T>
  close(): Promise<void>
}

/** `onStatus` runs inside the engine's report of each state, before the engine goes on: a test can
 * make the server change at an exact step of a sync. */
export function mailHarness(
  options: Partial<EngineOptions> = {},
  file?: string,
  watch: (frame: Frame) => void = () => {},
  onStatus: (state: SyncState) => Promise<void> = async () => {},
): Harness {
  const db = openMailDatabase(file)
  const mail = new SqliteMailStore(db)
  const changed = new EventEmitter()
  const frames: Harness['frames'] = []
  const states: Harness['states'] = []
  const quiet = { info() {}, warn() {}, error() {} }
  const engine = new SyncEngine({
    mail,
    events: { publish: async (userId, frame) => void (frames.push({ ...frame, userId }), watch(frame), changed.emit('change')) },
    status: {
      syncStatus: async (accountId, state) => {
        await onStatus(state)
        states.push({ ...state, accountId })
        changed.emit('change')
      },
    },
    log: quiet,
    options: { pollMs: 1_000, retryMs: 100, ...options },
  })
  const ops = new MailOperations(mail, engine)
  return {
    db,
    mail,
    engine,
    ops,
    frames,
    states,
    until(what, test, limitMs = 5_000) {
      return new Promise((resolve, reject) => {
        let busy = false
        let again = false
        const check = async (): Promise<void> => {
          if (busy) return void (again = true)
          busy = true
          try {
            const value = await test()
            if (value !== undefined && value !== false) finish(() => resolve(value as never))
          } catch (error) {
            finish(() => reject(error))
          } finally {
            busy = false
            if (again) {
              again = false
              void check()
            }
          }
        }
        const timer = setTimeout(() => finish(() => reject(new Error(`timed out waiting for ${what}`))), limitMs)
        // The poll timer of the engine also announces nothing when nothing changed: look again now and then.
        const tick = setInterval(() => void check(), 200)
        function finish(done: () => void): void {
          clearTimeout(timer)
          clearInterval(tick)
          changed.off('change', check)
          done()
        }
        changed.on('change', check)
        void check()
      })
    },
    async close() {
      await engine.close()
      db.remove()
    },
  }
}

export function access(server: { host: string; imapPort: number }, email: string, password: string, accountId = 'acc-' + email.split('@')[0], userId = 'user-1'): MailboxAccess {
  return { accountId, userId, email, imap: { host: server.host, port: server.imapPort, security: 'none', username: email }, password }
}

export interface Fixture {
  subject: string
  from?: string
  to?: string
  date?: string
  messageId?: string
  inReplyTo?: string
  body?: string
  attachment?: { filename: string; content: string }
  headers?: string
}

/** A small RFC 822 message. */
export function rfc822(f: Fixture): string {
  const id = f.messageId ?? `<${f.subject.replace(/[^a-z0-9]/gi, '').toLowerCase() || 'none'}.${Math.random().toString(36).slice(2)}@example.test>`
  const head = [
    `From: ${f.from ?? 'Grace Hopper <grace@example.test>'}`,
    `To: ${f.to ?? 'Ada <ada@example.test>'}`,
    `Subject: ${f.subject}`,
    `Date: ${f.date ?? 'Wed, 16 Dec 2026 10:00:00 +0000'}`,
    `Message-ID: ${id}`,
    ...(f.inReplyTo ? [`In-Reply-To: ${f.inReplyTo}`, `References: ${f.inReplyTo}`] : []),
    'MIME-Version: 1.0',
    ...(f.headers ? [f.headers] : []),
  ]
  const text = f.body ?? `Hello, this is ${f.subject}.`
  if (!f.attachment) return [...head, 'Content-Type: text/plain; charset=utf-8', '', text, ''].join('\r\n')
  return [
    ...head,
    'Content-Type: multipart/mixed; boundary="b1"',
    '',
    '--b1',
    'Content-Type: text/plain; charset=utf-8',
    '',
    text,
    '--b1',
    `Content-Type: application/octet-stream; name="${f.attachment.filename}"`,
    `Content-Disposition: attachment; filename="${f.attachment.filename}"`,
    'Content-Transfer-Encoding: base64',
    '',
    Buffer.from(f.attachment.content).toString('base64'),
    '--b1--',
    '',
  ].join('\r\n')
}
