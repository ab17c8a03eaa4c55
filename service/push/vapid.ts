// The VAPID key pair web push subscriptions are made with: from the settings, or else made once into the
// data folder (readable by the service alone) and kept, since every subscription is bound to its public key.
import { createECDH, createPrivateKey, generateKeyPairSync } from 'node:crypto'
import { existsSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'

export const VAPID_FILE = 'vapid.pem'

/** Both halves in the form web push speaks: the uncompressed P-256 point and the private scalar, base64url. */
export interface VapidKeys {
  publicKey: string
  privateKey: string
}

/** The pair for a private key written as 32 bytes of base64url; null when it is not one. */
export function vapidKeys(privateKey: string): VapidKeys | null {
  if (!/^[A-Za-z0-9_-]{43}$/.test(privateKey.trim())) return null
  const d = Buffer.from(privateKey.trim(), 'base64url')
  try {
    const ecdh = createECDH('prime256v1')
    ecdh.setPrivateKey(d)
    return { publicKey: ecdh.getPublicKey().toString('base64url'), privateKey: d.toString('base64url') }
  } catch {
    return null
  }
}

/** The pair kept in the data folder, made there on first use. */
export function dataDirVapidKeys(dataDir: string): VapidKeys {
  const file = join(dataDir, VAPID_FILE)
  if (!existsSync(file)) {
    const { privateKey } = generateKeyPairSync('ec', { namedCurve: 'prime256v1' })
    writeFileSync(file, privateKey.export({ format: 'pem', type: 'pkcs8' }), { mode: 0o600, flag: 'wx' })
  }
  const jwk = createPrivateKey(readFileSync(file)).export({ format: 'jwk' })
  return vapidKeys(jwk.d!)!
}
