// Minisign public keys and signature files, and checking a file against them, as the desktop updater
// does: the signature over the file (prehashed with BLAKE2b-512, or over the file itself in the legacy
// form), and the global signature over that signature and the trusted comment.
import { createHash, createPublicKey, verify, type KeyObject } from 'node:crypto'
import { createReadStream } from 'node:fs'
import { readFile } from 'node:fs/promises'

export interface PublicKey {
  keyId: Buffer
  key: KeyObject
}

export interface Signature {
  /** prehashed ("ED", what minisign writes by default) or legacy ("Ed") */
  prehashed: boolean
  keyId: Buffer
  signature: Buffer
  trustedComment: string
  globalSignature: Buffer
}

const BASE64 = /^[A-Za-z0-9+/]+={0,2}$/

function ed25519(raw: Buffer): KeyObject {
  return createPublicKey({ key: { kty: 'OKP', crv: 'Ed25519', x: raw.toString('base64url') }, format: 'jwk' })
}

/** The key from a minisign public key file written as one line of base64 (the desktop build's setting). */
export function readPublicKey(encodedFile: string): PublicKey | null {
  const value = encodedFile.trim()
  if (!BASE64.test(value)) return null
  const lines = Buffer.from(value, 'base64').toString('utf8').split('\n').map((l) => l.trim()).filter(Boolean)
  if (lines.length !== 2 || !lines[0]!.startsWith('untrusted comment:') || !BASE64.test(lines[1]!)) return null
  const raw = Buffer.from(lines[1]!, 'base64')
  if (raw.length !== 42 || raw.subarray(0, 2).toString('latin1') !== 'Ed') return null
  try {
    return { keyId: raw.subarray(2, 10), key: ed25519(raw.subarray(10)) }
  } catch {
    return null
  }
}

/** A signature file's parts; null when it is not in minisign's form. */
export function readSignature(text: string): Signature | null {
  const lines = text.split('\n').map((l) => l.replace(/\r$/, ''))
  if (lines.at(-1) === '') lines.pop()
  if (lines.length !== 4) return null
  const [untrusted, encoded, trusted, global] = lines as [string, string, string, string]
  if (!untrusted.startsWith('untrusted comment:') || !trusted.startsWith('trusted comment: ')) return null
  if (!BASE64.test(encoded) || !BASE64.test(global)) return null
  const raw = Buffer.from(encoded, 'base64')
  const globalSignature = Buffer.from(global, 'base64')
  const algorithm = raw.subarray(0, 2).toString('latin1')
  if (raw.length !== 74 || globalSignature.length !== 64 || (algorithm !== 'ED' && algorithm !== 'Ed')) return null
  return {
    prehashed: algorithm === 'ED',
    keyId: raw.subarray(2, 10),
    signature: raw.subarray(10),
    trustedComment: trusted.slice('trusted comment: '.length),
    globalSignature,
  }
}

async function blake2b(file: string): Promise<Buffer> {
  const hash = createHash('blake2b512')
  for await (const chunk of createReadStream(file)) hash.update(chunk as Buffer)
  return hash.digest()
}

/** Why the file does not verify against the key, or null when it does. */
export async function checkSignature(file: string, signature: Signature, publicKey: PublicKey): Promise<string | null> {
  if (!signature.keyId.equals(publicKey.keyId)) return 'signed with another key'
  const comment = Buffer.from(signature.trustedComment, 'utf8')
  if (!verify(null, Buffer.concat([signature.signature, comment]), publicKey.key, signature.globalSignature)) return 'its trusted comment does not match its signature'
  const signed = signature.prehashed ? await blake2b(file) : await readFile(file)
  if (!verify(null, signed, publicKey.key, signature.signature)) return 'its signature does not match the file'
  return null
}
