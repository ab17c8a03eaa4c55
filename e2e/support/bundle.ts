// Bundles a UI module for a plain browser page, so that code which needs a real DOM (the HTML
// sanitiser) is tested in Chromium rather than in a simulated document.
import { build } from 'esbuild'
import { join } from 'node:path'
import { repoRoot } from './service.ts'

/** The module at `entry` (relative to ui/) as a script that sets `globalThis[globalName]`. */
export async function bundleUiModule(entry: string, globalName: string): Promise<string> {
  const result = await build({
    entryPoints: [join(repoRoot, 'ui', entry)],
    bundle: true,
    write: false,
    format: 'iife',
    globalName,
    target: 'es2022',
    alias: { '@': join(repoRoot, 'ui') },
    logLevel: 'silent',
  })
  const file = result.outputFiles[0]
  if (!file) throw new Error(`bundling ${entry} produced nothing`)
  return file.text
}
