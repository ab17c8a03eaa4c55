// @vitest-environment happy-dom
import { afterEach, describe, expect, test } from 'vitest'
import { nextTick } from 'vue'
import { installTheme, isDark, systemPrefersDark, themePreference, toThemePreference } from './theme'

afterEach(() => {
  themePreference.value = 'system'
  systemPrefersDark.value = false
})

describe('the effective theme', () => {
  test.each([
    { preference: 'dark', system: false, dark: true },
    { preference: 'dark', system: true, dark: true },
    { preference: 'light', system: true, dark: false },
    { preference: 'system', system: true, dark: true },
    { preference: 'system', system: false, dark: false },
  ] as const)('$preference with a dark system $system is dark: $dark', ({ preference, system, dark }) => {
    themePreference.value = preference
    systemPrefersDark.value = system
    expect(isDark.value).toBe(dark)
  })

  test.each([
    ['dark', 'dark'],
    ['light', 'light'],
    ['system', 'system'],
    [undefined, 'system'],
    ['sepia', 'system'],
  ])('the setting %s is the preference %s', (value, expected) => {
    expect(toThemePreference(value)).toBe(expected)
  })

  test('the root follows the preference and, while it is "system", the system', async () => {
    const root = document.documentElement
    const stop = installTheme(root)
    expect([root.classList.contains('dark'), root.style.colorScheme]).toEqual([false, 'light'])
    systemPrefersDark.value = true
    await nextTick()
    expect([root.classList.contains('dark'), root.style.colorScheme]).toEqual([true, 'dark'])
    themePreference.value = 'light'
    await nextTick()
    expect([root.classList.contains('dark'), root.style.colorScheme]).toEqual([false, 'light'])
    stop()
  })
})
