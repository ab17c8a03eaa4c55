// A stand-in default application for URL schemes: the desktop's own lookup (mimeapps.list and a
// desktop entry in the profile's XDG directories) launches it, and it records what it was given.
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import type { DesktopProfile } from './desktop.ts'

export interface UrlHandler {
  /** The URLs the desktop handed to the default application so far, in order. */
  opened: () => string[]
}

/** Registers the handler for the schemes (and content types, such as "inode/directory" for
 *  folders) in a profile; call before launching the application. */
export function installUrlHandler(profile: DesktopProfile, schemes: string[], contentTypes: string[] = []): UrlHandler {
  const log = join(profile.dir, 'opened-urls.log')
  const script = join(profile.dir, 'url-handler.sh')
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`)
  chmodSync(script, 0o755)
  const applications = join(profile.env.XDG_DATA_HOME!, 'applications')
  mkdirSync(applications, { recursive: true })
  const types = [...schemes.map((scheme) => `x-scheme-handler/${scheme}`), ...contentTypes].map((type) => `${type};`).join('')
  writeFileSync(
    join(applications, 'pelimo-test-handler.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test handler\nExec=${script} %u\nMimeType=${types}\nNoDisplay=true\n`,
  )
  mkdirSync(profile.env.XDG_CONFIG_HOME!, { recursive: true })
  writeFileSync(
    join(profile.env.XDG_CONFIG_HOME!, 'mimeapps.list'),
    `[Default Applications]\n${[...schemes.map((s) => `x-scheme-handler/${s}`), ...contentTypes]
      .map((type) => `${type}=pelimo-test-handler.desktop`)
      .join('\n')}\n`,
  )
  return {
    opened: () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []),
  }
}
