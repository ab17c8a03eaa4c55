// A mailbox's own SMTP submission server in this process: it asks for the mailbox's login, refuses
// recipients at a refusing domain like a real server's RCPT check, and keeps every accepted message's bytes
// (and hands each to `received`, which may deliver it on, before it answers).
import { once } from 'node:events'
import type { AddressInfo } from 'node:net'
import { SMTPServer } from 'smtp-server'

export interface Submitted {
  from: string
  to: string[]
  raw: Buffer
}

export const REFUSING_DOMAIN = 'bounce.test'

/** One mailbox's login, or a check of any login (a server for many mailboxes). */
export type Login = { user: string; pass: string } | ((user: string, pass: string) => boolean)

export class SubmissionServer {
  readonly mails: Submitted[] = []
  port = 0
  private readonly server: SMTPServer

  /** `login` may change during a test, as when the mailbox's password is changed elsewhere. With
   * `bearer`, the server takes XOAUTH2 alone and asks it whether a token is good for the user. */
  constructor(
    public login: Login,
    bearer?: (user: string, token: string) => boolean,
    private readonly received: (mail: Submitted) => Promise<void> = async () => {},
  ) {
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
        const login = this.login
        const user = auth.username ?? ''
        const pass = auth.password ?? ''
        if (typeof login === 'function' ? login(user, pass) : user === login.user && pass === login.pass) done(null, { user })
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
          const mail = {
            from: session.envelope.mailFrom ? session.envelope.mailFrom.address : '',
            to: session.envelope.rcptTo.map((r) => r.address),
            raw: Buffer.concat(chunks),
          }
          this.mails.push(mail)
          this.received(mail).then(() => done(), (error: Error) => done(Object.assign(error, { responseCode: 451 })))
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
