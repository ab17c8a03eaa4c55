// The service's secrets: password hashes (scrypt), bearer and link tokens (kept only as SHA-256), codes,
// and mailbox credentials sealed with AES-256-GCM under the service key.
import { createCipheriv, createDecipheriv, randomBytes } from 'node:crypto'
import { chmodSync, existsSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'

export { hashPassword, newSecret, sha256, sixDigitCode, verifyPassword } from '../contract/secrets.ts'

/** An opaque, URL-safe record id. */
export const newId = (prefix: string): string => prefix + randomBytes(12).toString('base64url')

// ---- mailbox credentials ------------------------------------------------------------------------

const SEAL_VERSION = 1
const IV_LENGTH = 12
const TAG_LENGTH = 16

/** Seals `plain` under `key`; `context` (the account id) is bound in, so sealed bytes moved to another
 * row do not open. Layout: version (1) | IV (12) | tag (16) | ciphertext. */
export function seal(key: Buffer, context: string, plain: string): Buffer {
  const iv = randomBytes(IV_LENGTH)
  const cipher = createCipheriv('aes-256-gcm', key, iv)
  cipher.setAAD(Buffer.from(context))
  const body = Buffer.concat([cipher.update(plain, 'utf8'), cipher.final()])
  return Buffer.concat([Buffer.from([SEAL_VERSION]), iv, cipher.getAuthTag(), body])
}

/** Opens what `seal` made; throws when the key, the context or the bytes are not the ones sealed. */
export function open(key: Buffer, context: string, sealed: Buffer): string {
  if (sealed.length < 1 + IV_LENGTH + TAG_LENGTH || sealed[0] !== SEAL_VERSION) throw new Error('Sealed credentials have an unknown form')
  const iv = sealed.subarray(1, 1 + IV_LENGTH)
  const tag = sealed.subarray(1 + IV_LENGTH, 1 + IV_LENGTH + TAG_LENGTH)
  const decipher = createDecipheriv('aes-256-gcm', key, iv)
  decipher.setAAD(Buffer.from(context))
  decipher.setAuthTag(tag)
  return Buffer.concat([decipher.update(sealed.subarray(1 + IV_LENGTH + TAG_LENGTH)), decipher.final()]).toString('utf8')
}

export const KEY_FILE = 'service.key'

/** Reads a configured key: 32 bytes as 64 hex digits or as base64 / base64url. */
export function parseKey(text: string): Buffer | null {
  const value = text.trim()
  if (/^[0-9a-fA-F]{64}$/.test(value)) return Buffer.from(value, 'hex')
  if (/^[A-Za-z0-9+/_-]{43}=?$/.test(value)) {
    const bytes = Buffer.from(value.replace(/-/g, '+').replace(/_/g, '/'), 'base64')
    return bytes.length === 32 ? bytes : null
  }
  return null
}

/** The service key from the data folder, made (readable by the service's user alone) on first start. */
export function keyFromDataDir(dataDir: string): { key: Buffer; created: boolean; file: string } {
  const file = join(dataDir, KEY_FILE)
  if (existsSync(file)) {
    const key = parseKey(readFileSync(file, 'utf8'))
    if (!key) throw new Error(`The key file ${file} does not hold a 32-byte key`)
    return { key, created: false, file }
  }
  const key = randomBytes(32)
  // "wx": never overwrite a key another start wrote meanwhile; the mode is set again in case of a umask.
  writeFileSync(file, key.toString('base64url') + '\n', { mode: 0o600, flag: 'wx' })
  chmodSync(file, 0o600)
  return { key, created: true, file }
}
