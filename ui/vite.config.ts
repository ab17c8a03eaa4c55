import { fileURLToPath, URL } from 'node:url'
import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'
import { readFileSync } from 'node:fs'

const uiDir = fileURLToPath(new URL('.', import.meta.url))
// The version the UI shows is the package's, which the shell's build carries too.
const { version } = JSON.parse(readFileSync(new URL('../package.json', import.meta.url), 'utf8')) as { version: string }

export default defineConfig({
  root: fileURLToPath(new URL('./static', import.meta.url)),
  publicDir: fileURLToPath(new URL('./static/public', import.meta.url)),
  base: '/',
  plugins: [vue()],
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
    // Dates are formatted in local time; one fixed zone (with daylight saving) makes the
    // expectations hold on every machine.
    env: { TZ: 'Europe/Helsinki' },
  },
})
