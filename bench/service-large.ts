// Measures the local service with a large mailbox against the ordinary demo size, in the same run.
import { startService } from '../devservice/main.ts'

interface Figures {
  startMs: number
  heapMb: number
  requests: Record<string, number>
}

const REQUESTS: Record<string, (inbox: string) => string> = {
  'unified inbox, conversations': () => 'role=inbox&limit=50&threads=1',
  'inbox folder, second page': (inbox) => `folder=${inbox}&limit=50`,
  'unread only': () => 'role=inbox&limit=50&threads=1&unread=1',
  'search': () => 'role=inbox&limit=50&threads=1&q=postmortem',
  'flagged': () => 'flagged=1&limit=50&threads=1',
}

async function measure(size: number): Promise<Figures> {
  globalThis.gc?.()
  const heapBefore = process.memoryUsage().heapUsed
  const started = performance.now()
  const service = await startService({ host: '127.0.0.1', port: 0, devControls: false, size, syncDelayMs: 1000, publicOrigin: '' })
  const startMs = performance.now() - started
  globalThis.gc?.()
  const heapMb = (process.memoryUsage().heapUsed - heapBefore) / 1024 / 1024
  try {
    const login = await fetch(`${service.url}/api/v1/auth/login`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ email: 'demo@pelimo.test', password: 'pelimo-demo' }),
    }).then((r) => r.json() as Promise<{ token: string }>)
    const headers = { Authorization: `Bearer ${login.token}` }
    const folders = (await fetch(`${service.url}/api/v1/mail/folders`, { headers }).then((r) => r.json())) as { id: string; role: string; name: string }[]
    const inbox = folders.find((f) => f.role === 'inbox' && f.name === 'INBOX')!.id
    const requests: Record<string, number> = {}
    for (const [name, query] of Object.entries(REQUESTS)) {
      let best = Infinity
      for (let i = 0; i < 5; i++) {
        let path = `/api/v1/mail/messages?${query(inbox)}`
        if (name.includes('second page')) {
          const first = (await fetch(`${service.url}${path}`, { headers }).then((r) => r.json())) as { nextCursor: string }
          path += `&cursor=${encodeURIComponent(first.nextCursor)}`
        }
        const t = performance.now()
        await fetch(`${service.url}${path}`, { headers }).then((r) => r.arrayBuffer())
        best = Math.min(best, performance.now() - t)
      }
      requests[name] = best
    }
    return { startMs, heapMb, requests }
  } finally {
    await service.close()
  }
}

const base = await measure(0)
const large = await measure(100_000)
const ratio = (a: number, b: number) => `${(a / Math.max(b, 0.01)).toFixed(1)}×`
console.log(`start-up: ${base.startMs.toFixed(0)} ms → ${large.startMs.toFixed(0)} ms with 100,000 messages (${ratio(large.startMs, base.startMs)})`)
console.log(`heap growth: ${base.heapMb.toFixed(1)} MB → ${large.heapMb.toFixed(1)} MB`)
for (const name of Object.keys(REQUESTS)) {
  console.log(`${name}: ${base.requests[name]!.toFixed(1)} ms → ${large.requests[name]!.toFixed(1)} ms (${ratio(large.requests[name]!, base.requests[name]!)})`)
}
