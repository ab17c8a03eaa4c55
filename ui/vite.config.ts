import { fileURLToPath, URL } from 'node:url'
import { build, type Plugin } from 'vite'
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

/** Where the painter's list of the mail page's files goes (an identifier in its code). */
const PRELOAD_MARKER = '__PELIMO_MAIL_PAGE_FILES__'

/**
 * Inlines the snapshot painter (`foundation/snapshotEntry.ts`, built on its own as one small script)
 * where the entry page marks it, so that it runs in the page's first frame like the splash's theme,
 * before the application's modules load; the build then writes in the mail page's files for it to
 * preload.
 */
function startupSnapshot(): Plugin[] {
  const entry = fileURLToPath(new URL('./foundation/snapshotEntry.ts', import.meta.url))
  const marker = '<!-- startup snapshot -->'
  let script: Promise<string> | null = null
  const bundle = async (): Promise<string> => {
    const built = await build({
      configFile: false,
      logLevel: 'silent',
      build: { write: false, target: 'es2022', minify: true, lib: { entry, formats: ['iife'], name: 'pelimoSnapshot' } },
    })
    const output = (Array.isArray(built) ? built[0] : built) as { output: { type: string; code?: string }[] }
    const chunk = output.output.find((part) => part.type === 'chunk')
    if (!chunk?.code) throw new Error('the snapshot painter built to nothing')
    return chunk.code.replaceAll('</script', '<\\/script')
  }
  const painter: Plugin = {
    name: 'pelimo-startup-snapshot',
    transformIndexHtml: {
      order: 'pre',
      async handler(html) {
        if (!html.includes(marker)) throw new Error(`the entry page lost its ${marker} marker`)
        script ??= bundle()
        return html.replace(marker, `<script>${await script}</script>`)
      },
    },
  }
  const preload: Plugin = {
    name: 'pelimo-mail-page-preload',
    apply: 'build',
    enforce: 'post',
    // The mail page's files, for the painter to preload when a stored session will open it: the
    // page's own chunk, what it imports that the entry does not, and its style sheets.
    generateBundle(_options, bundle) {
      const chunks = Object.values(bundle).filter((part) => part.type === 'chunk')
      const page = chunks.find((chunk) => chunk.facadeModuleId?.endsWith('/mail/MailPage.vue'))
      const entry = chunks.find((chunk) => chunk.isEntry)
      const html = bundle['index.html']
      if (!page || !entry || html?.type !== 'asset') return this.error('the mail page or the entry page is missing from the build')
      const loaded = new Set([entry.fileName, ...entry.imports])
      const files = [page.fileName, ...page.imports.filter((name) => !loaded.has(name))]
      const css = [...(page.viteMetadata?.importedCss ?? [])]
      const list = JSON.stringify([...files, ...css].map((name) => `/${name}`))
      const source = String(html.source)
      if (!source.includes(PRELOAD_MARKER)) return this.error(`the inlined painter lost its ${PRELOAD_MARKER}`)
      html.source = source.replaceAll(PRELOAD_MARKER, list)
    },
  }
  return [painter, preload]
}

export default defineConfig({
  root: fileURLToPath(new URL('./static', import.meta.url)),
  publicDir: fileURLToPath(new URL('./static/public', import.meta.url)),
  base: '/',
  plugins: [vue(), serviceWorker(), ...startupSnapshot()],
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
