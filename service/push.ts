// The VAPID key pair web push subscriptions are made with: made once into the data folder (readable by
// the service alone) and kept, since every subscription is bound to its public key.
import { createPrivateKey, createPublicKey, generateKeyPairSync } from 'node:crypto'
import { existsSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'

export const VAPID_FILE = 'vapid.pem'

/** The application server key: the uncompressed P-256 point, base64url. */
export function vapidPublicKey(dataDir: string): string {
  const file = join(dataDir, VAPID_FILE)
  if (!existsSync(file)) {
    const { privateKey } = generateKeyPairSync('ec', { namedCurve: 'prime256v1' })
    writeFileSync(file, privateKey.export({ format: 'pem', type: 'pkcs8' }), { mode: 0o600, flag: 'wx' })
  }
  const jwk = createPublicKey(createPrivateKey(readFileSync(file))).export({ format: 'jwk' })
  return Buffer.concat([Buffer.from([4]), Buffer.from(jwk.x!, 'base64url'), Buffer.from(jwk.y!, 'base64url')]).toString('base64url')
}
