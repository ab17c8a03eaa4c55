// The service's own mail (confirmation codes and links, password resets): through the SMTP relay named
// in the settings, or, without one, written to the service's log so that an operator can pass it on.
import nodemailer from 'nodemailer'
import type { Log } from '../log.ts'

export interface ServiceMail {
  kind: 'verification' | 'reset'
  to: string
  subject: string
  text: string
}

export interface Mailer {
  /** true once the relay accepted the mail (or it was logged) */
  send(mail: ServiceMail): Promise<boolean>
  close(): void
  /** how mail leaves: "relay" or "log" */
  readonly mode: 'relay' | 'log'
}

const SEND_LIMIT_MS = 20_000

export function createMailer(smtpUrl: string, from: string, log: Log): Mailer {
  if (!smtpUrl) {
    return {
      mode: 'log',
      async send(mail) {
        // No relay: this line is how the operator learns the code or link. It names no password.
        log.info('service_mail.unsent', { kind: mail.kind, to: mail.to, subject: mail.subject, message: mail.text })
        return true
      },
      close() {},
    }
  }
  // A relay that neither accepts nor refuses must not hold the client's reply for ever.
  const transport = nodemailer.createTransport({ url: smtpUrl, connectionTimeout: SEND_LIMIT_MS, greetingTimeout: SEND_LIMIT_MS, socketTimeout: SEND_LIMIT_MS } as never)
  return {
    mode: 'relay',
    async send(mail) {
      try {
        await transport.sendMail({ from, to: mail.to, subject: mail.subject, text: mail.text })
        return true
      } catch (error) {
        log.warn('service_mail.failed', { kind: mail.kind, to: mail.to, reason: (error as Error).message })
        return false
      }
    },
    close() {
      transport.close()
    },
  }
}
