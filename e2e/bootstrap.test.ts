// The set-up's Node.js check: an older or missing `node` stops the bootstrap with the version the
// build tools need, before anything is built with it.
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, describe, test } from 'node:test'
import { promisify } from 'node:util'
import { repoRoot } from './support/service.ts'

const run = promisify(execFile)
const bin = mkdtempSync(join(tmpdir(), 'pelimo-node-check-'))

/** Runs scripts/check-node with a `node` that reports `version` (or none at all). */
async function check(version: string | null): Promise<{ code: number; stderr: string }> {
  const dir = join(bin, String(version))
  rmSync(dir, { recursive: true, force: true })
  if (version !== null) {
    writeFileSync(join(bin, 'node-' + version), `#!/bin/bash\necho ${version}\n`)
    chmodSync(join(bin, 'node-' + version), 0o755)
    await run('mkdir', ['-p', dir])
    await run('ln', ['-s', join(bin, 'node-' + version), join(dir, 'node')])
  } else {
    await run('mkdir', ['-p', dir])
  }
  // Only the fake node is on PATH (the check needs nothing but bash): an empty folder stands for
  // a machine without Node.js.
  const env = { ...process.env, PATH: dir }
  try {
    await run('/bin/bash', [join(repoRoot, 'scripts', 'check-node')], { env })
    return { code: 0, stderr: '' }
  } catch (error) {
    const failed = error as { code?: number; stderr?: string }
    return { code: failed.code ?? -1, stderr: failed.stderr ?? '' }
  }
}

describe('the Node.js check of the bootstrap', () => {
  after(() => rmSync(bin, { recursive: true, force: true }))

  for (const [version, accepted] of [
    ['v18.19.0', false],
    ['v20.18.3', false],
    ['v20.19.0', true],
    ['v22.1.0', true],
    ['garbage', false],
  ] as const) {
    test(`node ${version} is ${accepted ? 'accepted' : 'refused with the version needed'}`, async () => {
      const { code, stderr } = await check(version)
      assert.equal(code, accepted ? 0 : 1, stderr)
      if (!accepted) assert.match(stderr, /Node\.js 20\.19 or newer is needed/)
    })
  }

  test('no node at all is refused with the version needed', async () => {
    const { code, stderr } = await check(null)
    assert.equal(code, 1)
    assert.match(stderr, /Node\.js 20\.19 or newer is needed, and none is installed/)
  })
})
