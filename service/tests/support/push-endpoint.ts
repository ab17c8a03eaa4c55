// A push service on loopback, as a browser vendor runs one: HTTPS (a certificate made for the run), it
// records every message that arrives and answers as told per path. Subscriptions are made as a browser
// makes them (a P-256 key pair and an auth secret), so a test reads a message as the browser would:
// the VAPID token checked against the service's key, the payload decrypted (aes128gcm).
import { createECDH, createDecipheriv, createPublicKey, hkdfSync, randomBytes, verify, type ECDH } from 'node:crypto'
import { execFileSync } from 'node:child_process'
import { readFileSync, rmSync } from 'node:fs'
import { createServer, type Server } from 'node:https'
import { Agent } from 'node:https'
import type { AddressInfo } from 'node:net'
import { join } from 'node:path'
import { scratchDir } from './service.ts'

export interface PushArrival {
  path: string
  headers: Record<string, string | string[] | undefined>
  body: Buffer
}

export interface BrowserSubscription {
  /** what the browser hands the page: the standard JSON form */
  json: { endpoint: string; expirationTime: null; keys: { p256dh: string; auth: string } }
  ecdh: ECDH
  auth: Buffer
}

export class PushEndpoint {
  readonly arrivals: PushArrival[] = []
  /** the answer for a path; 201 (created) by default */
  readonly statusFor = new Map<string, number>()
  private server: Server | null = null
  private waiters: (() => void)[] = []
  private cert = Buffer.alloc(0)
  url = ''

  /** Starts on a free loopback port; answers the agent that trusts its certificate. */
  async start(): Promise<Agent> {
    const dir = scratchDir('pelimo-push-')
    try {
      const [key, cert] = [join(dir, 'key.pem'), join(dir, 'cert.pem')]
      execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', key, '-out', cert,
        '-days', '1', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'ignore' })
      this.cert = readFileSync(cert)
      this.server = createServer({ key: readFileSync(key), cert: this.cert }, (req, res) => {
        const chunks: Buffer[] = []
        req.on('data', (chunk: Buffer) => chunks.push(chunk))
        req.on('end', () => {
          const path = req.url ?? '/'
          this.arrivals.push({ path, headers: req.headers, body: Buffer.concat(chunks) })
          res.writeHead(this.statusFor.get(path) ?? 201)
          res.end()
          for (const wake of this.waiters.splice(0)) wake()
        })
      })
    } finally {
      rmSync(dir, { recursive: true, force: true })
    }
    await new Promise<void>((done) => this.server!.listen(0, '127.0.0.1', done))
    this.url = `https://127.0.0.1:${(this.server.address() as AddressInfo).port}`
    return new Agent({ ca: this.cert })
  }

  /** A new subscription at `path`, with fresh keys. */
  subscribe(path: string): BrowserSubscription {
    const ecdh = createECDH('prime256v1')
    ecdh.generateKeys()
    const auth = randomBytes(16)
    return { ecdh, auth, json: { endpoint: `${this.url}${path}`, expirationTime: null, keys: { p256dh: ecdh.getPublicKey().toString('base64url'), auth: auth.toString('base64url') } } }
  }

  /** The arrivals at `path`, once at least `count` have come (within 15 s). */
  async waitFor(path: string, count = 1): Promise<PushArrival[]> {
    const deadline = Date.now() + 15_000
    for (;;) {
      const found = this.arrivals.filter((a) => a.path === path)
      if (found.length >= count) return found
      if (Date.now() > deadline) throw new Error(`${found.length} push messages at ${path}, not ${count}`)
      await new Promise<void>((wake) => {
        const timer = setTimeout(wake, deadline - Date.now())
        this.waiters.push(() => {
          clearTimeout(timer)
          wake()
        })
      })
    }
  }

  async close(): Promise<void> {
    if (!this.server) return
    this.server.closeAllConnections()
    await new Promise<void>((done) => this.server!.close(() => done()))
  }
}

/** The VAPID token's claims once its signature checks against `k`; throws otherwise. */
export function vapidClaims(arrival: PushArrival): { key: string; claims: { aud: string; exp: number; sub: string } } {
  const header = String(arrival.headers.authorization ?? '')
  const found = /^vapid t=([\w-]+\.[\w-]+\.[\w-]+), k=([\w-]+)$/.exec(header)
  if (!found) throw new Error(`no VAPID authorization: "${header}"`)
  const [token, key] = [found[1]!, found[2]!]
  const [head, body, signature] = token.split('.') as [string, string, string]
  const point = Buffer.from(key, 'base64url')
  const publicKey = createPublicKey({ key: { kty: 'EC', crv: 'P-256', x: point.subarray(1, 33).toString('base64url'), y: point.subarray(33).toString('base64url') }, format: 'jwk' })
  if (JSON.parse(Buffer.from(head, 'base64url').toString()).alg !== 'ES256') throw new Error('the token is not ES256')
  if (!verify('sha256', Buffer.from(`${head}.${body}`), { key: publicKey, dsaEncoding: 'ieee-p1363' }, Buffer.from(signature, 'base64url'))) {
    throw new Error('the VAPID token is not signed by its key')
  }
  return { key, claims: JSON.parse(Buffer.from(body, 'base64url').toString()) }
}

/** The message as the browser reads it: aes128gcm (RFC 8188) with the keys of RFC 8291. */
export function decrypt(arrival: PushArrival, subscription: BrowserSubscription): string {
  if (arrival.headers['content-encoding'] !== 'aes128gcm') throw new Error(`content encoding ${arrival.headers['content-encoding']}`)
  const body = arrival.body
  const salt = body.subarray(0, 16)
  const idLength = body[20]!
  const serverKey = body.subarray(21, 21 + idLength)
  const secret = subscription.ecdh.computeSecret(serverKey)
  const info = Buffer.concat([Buffer.from('WebPush: info\0'), subscription.ecdh.getPublicKey(), serverKey])
  const ikm = Buffer.from(hkdfSync('sha256', secret, subscription.auth, info, 32))
  const cek = Buffer.from(hkdfSync('sha256', ikm, salt, Buffer.from('Content-Encoding: aes128gcm\0'), 16))
  const nonce = Buffer.from(hkdfSync('sha256', ikm, salt, Buffer.from('Content-Encoding: nonce\0'), 12))
  const record = body.subarray(21 + idLength)
  const decipher = createDecipheriv('aes-128-gcm', cek, nonce)
  decipher.setAuthTag(record.subarray(record.length - 16))
  const plain = Buffer.concat([decipher.update(record.subarray(0, record.length - 16)), decipher.final()])
  // The last record ends with the delimiter 2 and any padding of zeros.
  let end = plain.length - 1
  while (end >= 0 && plain[end] === 0) end--
  if (plain[end] !== 2) throw new Error('no last-record delimiter')
  return plain.subarray(0, end).toString('utf8')
}
