// Fades out the entry page's start-up splash once the first screen has been decided.

const FADE_FALLBACK_MS = 250

export function hideStartupSplash(doc: Document = document): void {
  const splash = doc.getElementById('startup-splash')
  if (!splash) return
  const root = doc.documentElement
  // From here on the splash follows the effective theme, not the stored one it started with.
  root.setAttribute('data-startup-theme', root.classList.contains('dark') ? 'dark' : 'light')
  const view = doc.defaultView ?? window
  // Two frames, so the theme change above is painted before the fade starts.
  view.requestAnimationFrame(() =>
    view.requestAnimationFrame(() => {
      let removed = false
      const remove = (): void => {
        if (removed) return
        removed = true
        splash.remove()
      }
      splash.addEventListener('transitionend', remove, { once: true })
      view.setTimeout(remove, FADE_FALLBACK_MS)
      splash.classList.add('startup-complete')
    }),
  )
}
