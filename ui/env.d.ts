/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** Origin of the Pelimo service the build talks to by default (no trailing path). */
  readonly VITE_PELIMO_SERVICE_ORIGIN?: string
}

interface ImportMeta {
  readonly env: ImportMetaEnv
}

declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}

/** The application's version, from package.json at build time. */
declare const __PELIMO_VERSION__: string
