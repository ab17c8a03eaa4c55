// Reads the mail the local service "sent" (confirmation codes, verification and reset links).
export interface OutboxMail {
  kind: string
  to: string
  subject: string
  code: string
  link: string
}

/** The newest mail of `kind` to `to`, waiting a little for it to arrive. */
export async function latestMail(serviceUrl: string, to: string, kind: string): Promise<OutboxMail> {
  const deadline = Date.now() + 10_000
  for (;;) {
    const reply = await fetch(`${serviceUrl}/__dev/outbox?to=${encodeURIComponent(to)}`)
    if (!reply.ok) throw new Error(`outbox answered ${reply.status}`)
    const { items } = (await reply.json()) as { items: OutboxMail[] }
    const found = items.filter((mail) => mail.kind === kind).at(-1)
    if (found) return found
    if (Date.now() > deadline) throw new Error(`no ${kind} mail to ${to} in the outbox`)
    await new Promise((resolve) => setTimeout(resolve, 100))
  }
}
