// A mailbox's own SMTP submission server in this process: it asks for the mailbox's login, refuses
// recipients at a refusing domain like a real server's RCPT check, and keeps every accepted message's bytes.
import { once } from 'node:events'
import type { AddressInfo } from 'node:net'
import { SMTPServer } from 'smtp-server'

export interface Submitted {
  from: string
  to: string[]
  raw: Buffer
}

export const REFUSING_DOMAIN = 'refused.test'

export class SubmissionServer {
  readonly mails: Submitted[] = []
  port = 0
  private readonly server: SMTPServer

  /** `login` may change during a test, as when the mailbox's password is changed elsewhere. With
   * `bearer`, the server takes XOAUTH2 alone and asks it whether a token is good for the user. */
  constructor(public login: { user: string; pass: string }, bearer?: (user: string, token: string) => boolean) {
    this.server = new SMTPServer({
      authMethods: bearer ? ['XOAUTH2'] : ['PLAIN', 'LOGIN'],
      allowInsecureAuth: true,
      disabledCommands: ['STARTTLS'],
      logger: false,
      onAuth: (auth, _session, done) => {
        if (bearer) {
          // A refused token gets the XOAUTH2 error challenge, after which the client may try a new one.
          if (auth.method === 'XOAUTH2' && bearer(auth.username ?? '', auth.accessToken ?? '')) done(null, { user: auth.username })
          else done(null, { data: { status: '401', schemes: 'bearer', scope: 'mail' } })
          return
        }
        if (auth.username === this.login.user && auth.password === this.login.pass) done(null, { user: auth.username })
        else done(Object.assign(new Error('5.7.8 Authentication credentials invalid'), { responseCode: 535 }))
      },
      onMailFrom: (_address, session, done) => done(session.user ? undefined : Object.assign(new Error('5.7.0 Authentication required'), { responseCode: 530 })),
      onRcptTo: (address, _session, done) => {
        if (address.address.toLowerCase().endsWith('@' + REFUSING_DOMAIN)) done(Object.assign(new Error(`5.1.1 <${address.address}>: Recipient address rejected: User unknown`), { responseCode: 550 }))
        else done()
      },
      onData: (stream, session, done) => {
        const chunks: Buffer[] = []
        stream.on('data', (chunk: Buffer) => chunks.push(chunk))
        stream.on('end', () => {
          this.mails.push({
            from: session.envelope.mailFrom ? session.envelope.mailFrom.address : '',
            to: session.envelope.rcptTo.map((r) => r.address),
            raw: Buffer.concat(chunks),
          })
          done()
        })
      },
    })
  }

  async start(): Promise<number> {
    this.server.listen(0, '127.0.0.1')
    await once(this.server.server, 'listening')
    this.port = (this.server.server.address() as AddressInfo).port
    return this.port
  }

  close(): Promise<void> {
    return new Promise((done) => this.server.close(() => done()))
  }
}
