// Signs files the way the minisign tool does (prehashed form) with the test update key kept in
// tests/data/minisign, so a test can offer a package the test build trusts. A package's trusted
// comment names its release, as the release tools write it (tools/make-minisign-vectors).
import { createHash, createPrivateKey, sign } from 'node:crypto'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { repoRoot } from '../../support/service.ts'

const vectors = join(repoRoot, 'tests', 'data', 'minisign')
const seed = Buffer.from(readFileSync(join(vectors, 'test.seed'), 'utf8').trim(), 'base64')
// An Ed25519 private key in PKCS #8 is a fixed prefix and the 32-byte seed.
const key = createPrivateKey({
  key: Buffer.concat([Buffer.from('302e020100300506032b657004220420', 'hex'), seed]),
  format: 'der',
  type: 'pkcs8',
})
const keyId = Buffer.from(readFileSync(join(vectors, 'test.pub'), 'utf8').split('\n')[1]!, 'base64').subarray(2, 10)

/** The text of a minisign signature file for `data`. */
export function minisign(data: Buffer, trustedComment: string): string {
  const signature = sign(null, createHash('blake2b512').update(data).digest(), key)
  const global = sign(null, Buffer.concat([signature, Buffer.from(trustedComment)]), key)
  return [
    'untrusted comment: signature from minisign secret key',
    Buffer.concat([Buffer.from('ED'), keyId, signature]).toString('base64'),
    `trusted comment: ${trustedComment}`,
    global.toString('base64'),
    '',
  ].join('\n')
}

/** The architecture names the shell's updater uses for this machine. */
const ARCHES: Partial<Record<NodeJS.Architecture, string>> = { x64: 'x86_64', arm64: 'aarch64', ia32: 'i686', arm: 'armv7' }
export const runningArch = ARCHES[process.arch] ?? process.arch

/** The trusted comment of a signed package: "pelimo version=… target=… arch=…". */
export function releaseComment(version: string, target = 'linux', arch = runningArch): string {
  return `pelimo version=${version} target=${target} arch=${arch}`
}
