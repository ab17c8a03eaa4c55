// The service's settings, read from the environment, each with a default that suits local use.
import { fileURLToPath } from 'node:url'

export interface ServiceSettings {
  host: string
  /** 0 picks a free port */
  port: number
  uiDir: string
  /** the /__dev/ test controls exist only when this is on */
  devControls: boolean
  seed: number
  /** messages of the demo work mailbox; 0 keeps the ordinary demo size (a few hundred) */
  size: number
  demoPassword: string
  /** origins besides loopback pages that may call the service from a browser */
  allowedOrigins: string[]
  /** origin put into the links of the service's e-mails; by default the address the service listens on */
  publicOrigin: string
  emailVerification: boolean
  verificationCooldownSeconds: number
  syncDelayMs: number
  /** seconds between new demo messages for the demo user; 0 for none */
  demoMailSeconds: number
  /** loopback address of the "remote" content server the test controls start (another origin) */
  remoteHost: string
}

/** The desktop shell's page origin (its custom URI scheme). */
export const SHELL_ORIGIN = 'app://pelimo'

function number(value: string | undefined, fallback: number, name: string): number {
  if (value === undefined || value === '') return fallback
  const parsed = Number(value)
  if (!Number.isFinite(parsed) || parsed < 0) throw new Error(`${name} must be a non-negative number, not "${value}"`)
  return parsed
}

export function readSettings(env: NodeJS.ProcessEnv = process.env): ServiceSettings {
  const size = env.PELIMO_SEED_SIZE === 'large' ? 100_000 : number(env.PELIMO_SEED_SIZE, 0, 'PELIMO_SEED_SIZE')
  return {
    host: env.PELIMO_HOST || '127.0.0.1',
    port: number(env.PELIMO_PORT, 8787, 'PELIMO_PORT'),
    uiDir: env.PELIMO_UI_DIR || fileURLToPath(new URL('../ui/dist', import.meta.url)),
    devControls: env.PELIMO_DEV_CONTROLS === '1',
    seed: number(env.PELIMO_SEED, 1, 'PELIMO_SEED'),
    size,
    demoPassword: env.PELIMO_DEMO_PASSWORD || 'pelimo-demo',
    allowedOrigins: (env.PELIMO_ALLOWED_ORIGINS ?? SHELL_ORIGIN).split(',').map((o) => o.trim()).filter(Boolean),
    publicOrigin: (env.PELIMO_PUBLIC_ORIGIN ?? '').replace(/\/+$/, ''),
    emailVerification: env.PELIMO_EMAIL_VERIFICATION !== '0',
    verificationCooldownSeconds: number(env.PELIMO_VERIFICATION_COOLDOWN, 60, 'PELIMO_VERIFICATION_COOLDOWN'),
    syncDelayMs: number(env.PELIMO_SYNC_DELAY_MS, 1500, 'PELIMO_SYNC_DELAY_MS'),
    demoMailSeconds: number(env.PELIMO_DEMO_MAIL_SECONDS, 0, 'PELIMO_DEMO_MAIL_SECONDS'),
    remoteHost: env.PELIMO_REMOTE_HOST || '127.0.0.2',
  }
}
