// An SMTP server in this process that keeps what it is sent: the relay for the service's own mail in
// tests. It can also be told to refuse, as a broken relay would.
import { once } from 'node:events'
import type { AddressInfo } from 'node:net'
import { SMTPServer } from 'smtp-server'

export interface CapturedMail {
  from: string
  to: string[]
  raw: string
  /** the text body, with soft line breaks and quoted-printable undone */
  text: string
}

function decodeBody(raw: string): string {
  const split = raw.indexOf('\r\n\r\n')
  const headers = raw.slice(0, split)
  let body = raw.slice(split + 4)
  if (/content-transfer-encoding:\s*quoted-printable/i.test(headers)) {
    body = body.replace(/=\r?\n/g, '').replace(/=([0-9A-F]{2})/gi, (_, hex: string) => String.fromCharCode(parseInt(hex, 16)))
    body = Buffer.from(body, 'latin1').toString('utf8')
  } else if (/content-transfer-encoding:\s*base64/i.test(headers)) {
    body = Buffer.from(body.replace(/\s+/g, ''), 'base64').toString('utf8')
  }
  return body.replace(/\r\n/g, '\n')
}

export class SmtpCapture {
  readonly mails: CapturedMail[] = []
  /** while set, every message is refused with this reply */
  refuse: string | null = null
  private waiters: (() => void)[] = []
  private readonly server: SMTPServer
  port = 0

  constructor() {
    this.server = new SMTPServer({
      authOptional: true,
      disabledCommands: ['STARTTLS'],
      logger: false,
      onData: (stream, session, callback) => {
        const chunks: Buffer[] = []
        stream.on('data', (chunk: Buffer) => chunks.push(chunk))
        stream.on('end', () => {
          if (this.refuse) {
            callback(Object.assign(new Error(this.refuse), { responseCode: 554 }))
            return
          }
          const raw = Buffer.concat(chunks).toString('utf8')
          this.mails.push({
            from: session.envelope.mailFrom ? session.envelope.mailFrom.address : '',
            to: session.envelope.rcptTo.map((r) => r.address),
            raw,
            text: decodeBody(raw),
          })
          for (const wake of this.waiters.splice(0)) wake()
          callback()
        })
      },
    })
  }

  async start(): Promise<string> {
    this.server.listen(0, '127.0.0.1')
    await once(this.server.server, 'listening')
    this.port = (this.server.server.address() as AddressInfo).port
    return `smtp://127.0.0.1:${this.port}`
  }

  /** The mail to `to` matching `test`, waiting for it up to `limitMs`. */
  async mailTo(to: string, test: (mail: CapturedMail) => boolean = () => true, limitMs = 10_000): Promise<CapturedMail> {
    const deadline = Date.now() + limitMs
    for (;;) {
      const found = this.mails.filter((m) => m.to.includes(to) && test(m)).at(-1)
      if (found) return found
      const left = deadline - Date.now()
      if (left <= 0) throw new Error(`no mail to ${to} arrived within ${limitMs} ms`)
      await new Promise<void>((wake) => {
        const timer = setTimeout(wake, left)
        this.waiters.push(() => {
          clearTimeout(timer)
          wake()
        })
      })
    }
  }

  close(): Promise<void> {
    return new Promise((done) => this.server.close(() => done()))
  }
}
