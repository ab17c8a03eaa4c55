// What every screen stands on must not stand on a screen: nothing under this folder may import the
// application's root, the mail workspace or any other feature folder, or the layers would turn into
// one knot that cannot be loaded, tested or replaced in parts.
import { readdirSync, readFileSync } from 'node:fs'
import { dirname, join, relative, resolve, sep } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, test } from 'vitest'

const self = fileURLToPath(import.meta.url)
const foundation = dirname(self)
const uiRoot = dirname(foundation)

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name)
    if (entry.isDirectory()) return sources(path)
    return /\.(ts|vue)$/.test(entry.name) ? [path] : []
  })
}

// Static imports and re-exports, dynamic imports, `typeof import(…)` and module mocks.
const SPECIFIER = /(?:\bfrom\s*|\bimport\s*\(\s*|\bimport\s+|\bvi\.mock\(\s*)(['"])([^'"\n]+)\1/g

/** The files a source names, resolved to paths; packages are left out. */
function localImports(file: string, text: string): string[] {
  const found: string[] = []
  for (const match of text.matchAll(SPECIFIER)) {
    const specifier = match[2]!
    if (specifier.startsWith('@/')) found.push(resolve(uiRoot, specifier.slice(2)))
    else if (specifier.startsWith('.')) found.push(resolve(dirname(file), specifier))
  }
  return found
}

describe('the foundation layer', () => {
  test('the specifier reader sees every form of import', () => {
    const file = join(foundation, 'x.ts')
    const text = [
      "import { a } from './a'",
      "import type { B } from '@/mail/b'",
      "export { c } from '../c'",
      "import './d.css'",
      "const e = () => import('@/screens/E.vue')",
      "type F = typeof import('./f')",
      "vi.mock('@/compose/g', () => ({}))",
      "import { h } from 'vue'",
    ].join('\n')
    expect(localImports(file, text).map((path) => relative(uiRoot, path).split(sep).join('/'))).toEqual([
      'foundation/a',
      'mail/b',
      'c',
      'foundation/d.css',
      'screens/E.vue',
      'foundation/f',
      'compose/g',
    ])
  })

  test('imports nothing from outside its own folder', () => {
    // This file's own examples name other folders on purpose.
    const outside = sources(foundation)
      .filter((file) => file !== self)
      .flatMap((file) =>
        localImports(file, readFileSync(file, 'utf8'))
          .filter((target) => target !== foundation && !target.startsWith(foundation + sep))
          .map((target) => `${relative(uiRoot, file)} → ${relative(uiRoot, target)}`),
      )
    expect(outside).toEqual([])
  })
})
