// How a keyboard shortcut is written in a tooltip on this platform.
const apple = typeof navigator !== 'undefined' && /Mac|iPhone|iPad/.test(navigator.platform || navigator.userAgent)

/** "⌘K" on Apple systems, "Ctrl+K" elsewhere. */
export function shortcutLabel(key: string): string {
  return apple ? `⌘${key}` : `Ctrl+${key}`
}
