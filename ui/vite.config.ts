import { fileURLToPath, URL } from 'node:url'
import type { Plugin } from 'vite'
import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'
import { readFileSync } from 'node:fs'

const uiDir = fileURLToPath(new URL('.', import.meta.url))
// The version the UI shows is the package's, which the shell's build carries too.
const { version } = JSON.parse(readFileSync(new URL('../package.json', import.meta.url), 'utf8')) as { version: string }

/**
 * Emits the service worker at the site root (its scope is the whole site) with the list of the
 * build's hashed files written in, so that one visit leaves everything the start page needs in the
 * worker's cache. Each build's list differs, so a new build also brings a new worker.
 */
function serviceWorker(): Plugin {
  const source = fileURLToPath(new URL('./static/sw.js', import.meta.url))
  return {
    name: 'pelimo-service-worker',
    apply: 'build',
    enforce: 'post',
    generateBundle(_options, bundle) {
      const files = Object.keys(bundle)
        .filter((name) => name.startsWith('assets/'))
        .sort()
        .map((name) => `/${name}`)
      const code = readFileSync(source, 'utf8')
      const marker = 'self.__PELIMO_BUILD_FILES__'
      if (!code.includes(marker)) this.error(`${source} lost its ${marker} marker`)
      this.emitFile({ type: 'asset', fileName: 'sw.js', source: code.replace(marker, JSON.stringify(files)) })
    },
  }
}

export default defineConfig({
  root: fileURLToPath(new URL('./static', import.meta.url)),
  publicDir: fileURLToPath(new URL('./static/public', import.meta.url)),
  base: '/',
  plugins: [vue(), serviceWorker()],
  define: { __PELIMO_VERSION__: JSON.stringify(version) },
  resolve: {
    alias: { '@': uiDir },
  },
  build: {
    outDir: fileURLToPath(new URL('./dist', import.meta.url)),
    emptyOutDir: true,
    assetsDir: 'assets',
    target: 'es2022',
  },
  test: {
    root: uiDir,
    include: ['**/*.test.ts'],
    exclude: ['**/node_modules/**', 'dist/**'],
    environment: 'node',
    // The first test of a file may transform a whole screen's components on a busy two-core machine;
    // that cost is not what the tests measure.
    testTimeout: 20_000,
    // Dates are formatted in local time; one fixed zone (with daylight saving) makes the
    // expectations hold on every machine.
    env: { TZ: 'Europe/Helsinki' },
  },
})
