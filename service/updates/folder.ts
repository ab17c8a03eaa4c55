// The desktop update packages on offer: a folder of packages, each with its minisign signature beside
// it (`<package>.minisig`) and optionally its release notes (`<package>.notes`). A package is offered
// only when its signature verifies against the builds' key and its trusted comment names a release;
// any other file is skipped with a log line (once for each state of the file), never offered.
import { readdir, readFile, stat } from 'node:fs/promises'
import { join } from 'node:path'
import type { Log } from '../log.ts'
import { checkSignature, readSignature, type PublicKey } from './minisign.ts'
import { compareVersions, readTrustedComment, type SignedRelease } from './release.ts'

export interface UpdatePackage extends SignedRelease {
  /** the package's file name in the folder */
  file: string
  path: string
  size: number
  /** the package's modification time */
  pubDate: string
  notes: string
  /** the signature file, base64-encoded */
  signature: string
}

const SIGNATURE = '.minisig'
const NOTES = '.notes'
const MAX_SIGNATURE_BYTES = 4096
const MAX_NOTES_BYTES = 10_000

async function fileStamp(path: string): Promise<{ size: number; mtimeMs: number } | null> {
  try {
    const found = await stat(path)
    return found.isFile() ? { size: found.size, mtimeMs: found.mtimeMs } : null
  } catch {
    return null
  }
}

export class UpdateFolder {
  /** By file name: what was found of the package and its signature as they stood (`stamp`). */
  private readonly known = new Map<string, { stamp: string; found: UpdatePackage | null }>()
  private scanning: Promise<UpdatePackage[]> | null = null

  constructor(
    private readonly dir: string,
    private readonly publicKey: PublicKey,
    private readonly log: Log,
  ) {}

  /** The newest package for this target and architecture that is newer than `current`, or null. */
  async offer(target: string, arch: string, current: string): Promise<UpdatePackage | null> {
    let best: UpdatePackage | null = null
    for (const p of await this.packages()) {
      if (p.target !== target || p.arch !== arch) continue
      const newer = compareVersions(p.version, current)
      if (newer === null || newer <= 0) continue
      if (!best || compareVersions(p.version, best.version)! > 0) best = p
    }
    return best
  }

  /** An offered package by its file name, for download; null for anything else in (or outside) the folder. */
  async package(file: string): Promise<UpdatePackage | null> {
    return (await this.packages()).find((p) => p.file === file) ?? null
  }

  /** Every package that may be offered; one look at the folder at a time. */
  packages(): Promise<UpdatePackage[]> {
    this.scanning ??= this.scan().finally(() => (this.scanning = null))
    return this.scanning
  }

  private async scan(): Promise<UpdatePackage[]> {
    let names: string[]
    try {
      names = await readdir(this.dir)
    } catch (error) {
      this.log.error('update.folder_unreadable', { dir: this.dir, reason: (error as NodeJS.ErrnoException).code ?? String(error) })
      return []
    }
    const present = new Set(names)
    const found: UpdatePackage[] = []
    for (const file of names) {
      if (file.startsWith('.') || file.endsWith(SIGNATURE) || file.endsWith(NOTES)) continue
      const path = join(this.dir, file)
      const [pkg, sig, notes] = await Promise.all([fileStamp(path), fileStamp(path + SIGNATURE), fileStamp(path + NOTES)])
      if (!pkg) continue
      const stamp = JSON.stringify([pkg, sig, notes])
      let known = this.known.get(file)
      if (known?.stamp !== stamp) {
        known = { stamp, found: await this.read(file, path, pkg, sig !== null) }
        this.known.set(file, known)
      }
      if (known.found) found.push(known.found)
    }
    for (const file of this.known.keys()) if (!present.has(file)) this.known.delete(file)
    return found
  }

  private async read(file: string, path: string, pkg: { size: number; mtimeMs: number }, signed: boolean): Promise<UpdatePackage | null> {
    const skip = (reason: string) => {
      this.log.warn('update.skipped', { file, reason })
      return null
    }
    if (!signed) return skip(`it has no signature (${file}${SIGNATURE})`)
    let text: Buffer
    try {
      text = await readFile(path + SIGNATURE)
    } catch (error) {
      return skip(`its signature could not be read (${(error as NodeJS.ErrnoException).code ?? String(error)})`)
    }
    const signature = text.length <= MAX_SIGNATURE_BYTES ? readSignature(text.toString('utf8')) : null
    if (!signature) return skip('its signature file is not a minisign signature')
    let refused: string | null
    try {
      refused = await checkSignature(path, signature, this.publicKey)
    } catch (error) {
      return skip(`it could not be read (${(error as NodeJS.ErrnoException).code ?? String(error)})`)
    }
    if (refused) return skip(refused)
    const release = readTrustedComment(signature.trustedComment)
    if (!release) return skip('its trusted comment does not name a release ("pelimo version=… target=… arch=…")')
    let notes = ''
    try {
      notes = (await readFile(path + NOTES)).subarray(0, MAX_NOTES_BYTES).toString('utf8')
    } catch {
      notes = ''
    }
    this.log.info('update.found', { file, version: release.version, target: release.target, arch: release.arch })
    return { ...release, file, path, size: pkg.size, pubDate: new Date(pkg.mtimeMs).toISOString(), notes, signature: text.toString('base64') }
  }
}
