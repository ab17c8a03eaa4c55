// Desktop update offers from the configured folder of packages, signed here with the minisign tool and
// a key made for the run: only a package whose signature checks against the builds' key and whose
// signed comment names the asking target and architecture, newer than the asking version, is offered;
// anything else in the folder is skipped with a log line and never offered or served.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, describe, test } from 'node:test'
import { Api, scratchDir, useService } from './support/service.ts'

const dir = scratchDir('pelimo-updates-')
const keys = join(dir, 'keys')
mkdirSync(keys)
after(() => rmSync(dir, { recursive: true, force: true }))
const folder = join(dir, 'packages')
mkdirSync(folder)
const key = (name: string) => {
  execFileSync('minisign', ['-G', '-W', '-p', join(keys, `${name}.pub`), '-s', join(keys, `${name}.key`)], { stdio: 'ignore' })
  return join(keys, name)
}
const builds = key('builds')
const stranger = key('stranger')

/** Writes a package of `bytes` into the folder and signs it as told. */
function put(file: string, comment: string | null, how: { key?: string; legacy?: boolean; bytes?: string } = {}): Buffer {
  const bytes = Buffer.from(how.bytes ?? `package ${file} ${comment}`)
  writeFileSync(join(folder, file), bytes)
  if (comment !== null) {
    execFileSync('minisign', ['-S', ...(how.legacy ? ['-l'] : []), '-s', `${how.key ?? builds}.key`, '-m', join(folder, file), '-t', comment,
      '-x', join(folder, `${file}.minisig`)], { stdio: 'ignore' })
  }
  return bytes
}
const release = (version: string, arch = 'x86_64', target = 'linux') => `pelimo version=${version} target=${target} arch=${arch}`

put('pelimo-1.2.0-x86_64.tar.gz', release('1.2.0'))
const legacy125 = put('pelimo-1.2.5-x86_64.tar.gz', release('1.2.5'), { legacy: true })
const arm = put('pelimo-1.3.0-aarch64.tar.gz', release('1.3.0', 'aarch64'))
writeFileSync(join(folder, 'pelimo-1.2.0-x86_64.tar.gz.notes'), 'Faster start.')
const skipped: [file: string, comment: string | null, how: { key?: string }, reason: RegExp][] = [
  ['unsigned-9.0.0.tar.gz', null, {}, /no signature/],
  ['stranger-9.1.0.tar.gz', release('9.1.0'), { key: stranger }, /another key/],
  ['no-arch-9.2.0.tar.gz', 'pelimo version=9.2.0 target=linux', {}, /does not name a release/],
  ['two-versions-9.3.0.tar.gz', 'pelimo version=9.3.0 version=9.3.1 target=linux arch=x86_64', {}, /does not name a release/],
  ['changed-9.4.0.tar.gz', release('9.4.0'), {}, /does not match the file/],
  ['comment-9.5.0.tar.gz', release('1.0.1'), {}, /trusted comment does not match/],
  ['garbled-9.6.0.tar.gz', release('9.6.0'), {}, /not a minisign signature/],
]
for (const [file, comment, how] of skipped) put(file, comment, how)
// After signing: the package changed, a signed comment rewritten, a signature file cut short.
writeFileSync(join(folder, 'changed-9.4.0.tar.gz'), 'something else')
const rewritten = join(folder, 'comment-9.5.0.tar.gz.minisig')
writeFileSync(rewritten, readFileSync(rewritten, 'utf8').replace('version=1.0.1', 'version=9.5.0'))
const garbled = join(folder, 'garbled-9.6.0.tar.gz.minisig')
writeFileSync(garbled, readFileSync(garbled, 'utf8').split('\n').slice(0, 2).join('\n'))

process.env.PELIMO_UPDATES_DIR = folder
process.env.PELIMO_UPDATE_PUBKEY = readFileSync(`${builds}.pub`).toString('base64')
const ctx = useService()

describe('update offers', () => {
  test('the newest signed package for the asking target and architecture, newer than its version; nothing else', async () => {
    const api = new Api(ctx.url)
    const asks: [string, number, string | null][] = [
      ['/updates/linux/x86_64/1.0.0', 200, '1.2.5'],
      ['/updates/linux/x86_64/1.2.0', 200, '1.2.5'],
      ['/updates/linux/x86_64/1.2.5', 204, null],
      ['/updates/linux/x86_64/2.0.0', 204, null],
      ['/updates/linux/aarch64/1.0.0', 200, '1.3.0'],
      ['/updates/darwin/x86_64/1.0.0', 204, null],
      ['/updates/linux/riscv64/1.0.0', 204, null],
    ]
    for (const [path, status, version] of asks) {
      const reply = await api.get(path)
      assert.deepEqual([path, reply.status, reply.body?.version ?? null], [path, status, version])
    }

    // The offer carries the package's signature file, its notes and date, and where to download it: the
    // bytes served are the package, and minisign accepts them with the offered signature and the key.
    const offer = (await api.get('/updates/linux/aarch64/1.0.0')).body
    assert.equal(Date.parse(offer.pub_date) > 0, true)
    assert.equal(offer.notes, '')
    assert.equal((await api.get('/updates/linux/x86_64/1.1.0')).body.notes, '', 'the 1.2.5 package has no notes')
    const download = await fetch(offer.url)
    assert.equal(download.status, 200)
    const bytes = Buffer.from(await download.arrayBuffer())
    assert.deepEqual(bytes, arm)
    const check = join(dir, 'check')
    mkdirSync(check)
    writeFileSync(join(check, 'package'), bytes)
    writeFileSync(join(check, 'package.minisig'), Buffer.from(offer.signature, 'base64'))
    const verified = execFileSync('minisign', ['-V', '-p', `${builds}.pub`, '-m', join(check, 'package')], { encoding: 'utf8' })
    assert.match(verified, /Trusted comment: pelimo version=1\.3\.0 target=linux arch=aarch64/)

    const legacy = (await api.get('/updates/linux/x86_64/1.0.0')).body
    assert.equal(legacy.url, `${ctx.url}/api/v1/updates/packages/pelimo-1.2.5-x86_64.tar.gz`)
    assert.deepEqual(Buffer.from(await (await fetch(legacy.url)).arrayBuffer()), legacy125)
  })

  test('every other file is skipped with a log line, once, and is never served', async () => {
    const api = new Api(ctx.url)
    await api.get('/updates/linux/x86_64/1.0.0')
    await api.get('/updates/linux/x86_64/1.0.0')
    const lines = ctx.log.lines.filter((l) => l.event === 'update.skipped')
    for (const [file, , , reason] of skipped) {
      const mine = lines.filter((l) => l.fields.file === file)
      assert.equal(mine.length, 1, `${file}: ${JSON.stringify(mine)}`)
      assert.match(String(mine[0]!.fields.reason), reason, file)
      assert.equal((await fetch(`${ctx.url}/api/v1/updates/packages/${file}`)).status, 404, file)
    }
    assert.equal(lines.length, skipped.length, JSON.stringify(lines))
    for (const path of ['pelimo-1.2.0-x86_64.tar.gz.minisig', 'pelimo-1.2.0-x86_64.tar.gz.notes', '..%2Fpackages%2Fpelimo-1.2.0-x86_64.tar.gz', '%2E%2E', '%E0%A4%A']) {
      assert.equal((await fetch(`${ctx.url}/api/v1/updates/packages/${path}`)).status, 404, path)
    }
  })

  test('a package put into the folder later is offered at the next ask, with its notes', async () => {
    const api = new Api(ctx.url)
    put('pelimo-1.4.0-x86_64.tar.gz', release('1.4.0'))
    writeFileSync(join(folder, 'pelimo-1.4.0-x86_64.tar.gz.notes'), 'Quicker search.')
    const offer = (await api.get('/updates/linux/x86_64/1.2.5')).body
    assert.deepEqual([offer.version, offer.notes], ['1.4.0', 'Quicker search.'])
  })
})
