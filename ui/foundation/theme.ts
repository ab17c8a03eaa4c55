// The colour theme: the user's preference (from the settings), the system's preference, and the
// effective result painted on the root element.
import { computed, ref, watch, type WatchStopHandle } from 'vue'

export type ThemePreference = 'system' | 'light' | 'dark'

export const themePreference = ref<ThemePreference>('system')

const darkQuery =
  typeof window !== 'undefined' && typeof window.matchMedia === 'function'
    ? window.matchMedia('(prefers-color-scheme: dark)')
    : null

/** Whether the system asks for dark colours; follows the system while the page lives. */
export const systemPrefersDark = ref(darkQuery?.matches ?? false)
darkQuery?.addEventListener('change', (event) => {
  systemPrefersDark.value = event.matches
})

export const isDark = computed(
  () => themePreference.value === 'dark' || (themePreference.value === 'system' && systemPrefersDark.value),
)

/** Any value other than "light" or "dark" (absent, unknown) means following the system. */
export function toThemePreference(value: unknown): ThemePreference {
  return value === 'light' || value === 'dark' ? value : 'system'
}

/** Keeps the root's `dark` class and `color-scheme` in step with the effective theme. */
export function installTheme(root: HTMLElement = document.documentElement): WatchStopHandle {
  return watch(
    isDark,
    (dark) => {
      root.classList.toggle('dark', dark)
      root.style.colorScheme = dark ? 'dark' : 'light'
    },
    { immediate: true },
  )
}
