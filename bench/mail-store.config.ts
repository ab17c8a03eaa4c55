// Runs bench/mail-store.measure.ts with the UI's build settings (aliases, environment) so it measures
// the mail store exactly as the UI builds it.
import { fileURLToPath, URL } from 'node:url'
import { defineConfig, mergeConfig } from 'vitest/config'
import base from '../ui/vite.config'

export default mergeConfig(
  base,
  defineConfig({
    test: {
      root: fileURLToPath(new URL('.', import.meta.url)),
      include: ['mail-store.measure.ts'],
      testTimeout: 600_000,
    },
  }),
)
