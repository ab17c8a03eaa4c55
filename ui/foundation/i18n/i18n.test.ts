// @vitest-environment happy-dom
import { afterEach, describe, expect, test, vi } from 'vitest'
import { computed } from 'vue'
import { catalogues, detectLanguage, setLanguage, t, useI18n } from './index'
import { en } from './en'
import { ru } from './ru'

type Tree = { readonly [key: string]: string | Tree }

/** Every dot-separated path of a catalogue that ends in a text, with the text. */
function leaves(tree: Tree, prefix = ''): Map<string, string> {
  const found = new Map<string, string>()
  for (const [key, value] of Object.entries(tree)) {
    const path = prefix ? `${prefix}.${key}` : key
    if (typeof value === 'string') found.set(path, value)
    else for (const [inner, text] of leaves(value, path)) found.set(inner, text)
  }
  return found
}

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort()

function setBrowserLanguage(language: string | undefined) {
  vi.stubGlobal('navigator', { language })
}

afterEach(() => {
  vi.unstubAllGlobals()
  setLanguage('en')
})

describe('catalogues', () => {
  const english = leaves(en)
  const russian = leaves(ru)

  test('English and Russian hold exactly the same keys', () => {
    const onlyEnglish = [...english.keys()].filter((key) => !russian.has(key))
    const onlyRussian = [...russian.keys()].filter((key) => !english.has(key))
    expect(onlyEnglish).toEqual([])
    expect(onlyRussian).toEqual([])
    expect(english.size).toBeGreaterThan(350)
  })

  test('every text is non-empty and uses the same placeholders in both languages', () => {
    for (const [key, text] of english) {
      const translated = russian.get(key) ?? ''
      expect(text.trim(), key).not.toBe('')
      expect(translated.trim(), key).not.toBe('')
      expect(placeholders(translated), key).toEqual(placeholders(text))
    }
  })

  test('placeholders use only the names the UI fills in', () => {
    const known = ['brand', 'n', 'provider', 'detail', 'name', 'email', 'date', 'version', 'time', 'messages', 'size', 'keys']
    for (const [key, text] of english) {
      for (const name of placeholders(text)) expect(known, `${key} uses {${name}}`).toContain(name)
    }
  })

  test('Russian texts are written in Russian, not left in English', () => {
    // Brand names, units and protocol names may stay Latin; a sentence may not.
    const untranslated = [...russian].filter(([key, text]) => {
      if (key.startsWith('addAccount.providers.')) return false
      const latinWords = text.replace(/\{\w+\}/g, '').match(/[A-Za-z]{4,}/g) ?? []
      return text === english.get(key) && latinWords.length > 1
    })
    expect(untranslated.map(([key]) => key)).toEqual([])
  })
})

describe('t', () => {
  test('looks a text up in the current language', () => {
    setLanguage('ru')
    expect(t('auth.errors.invalid_credentials')).toBe('Неверный email или пароль.')
    setLanguage('en')
    expect(t('auth.errors.invalid_credentials')).toBe('Wrong email or password.')
  })

  test('falls back to English for a key the Russian catalogue lacks', () => {
    const original = catalogues.ru
    catalogues.ru = { ...ru, app: { ...ru.app, retry: undefined as unknown as string } }
    try {
      setLanguage('ru')
      expect(t('app.retry')).toBe('Retry')
      expect(t('app.cancel')).toBe('Отмена')
    } finally {
      catalogues.ru = original
    }
  })

  test.each([
    'auth.errors.no_such_code',
    'nothing.at.all',
    'auth',
    'auth.errors',
    'auth.errors.invalid_credentials.more',
    'auth.errors.constructor',
    'toString',
    '',
  ])('returns the key itself when no text exists: %j', (key) => {
    setLanguage('ru')
    expect(t(key)).toBe(key)
  })

  test.each([
    { key: 'time.minutes', params: {}, language: 'en', expected: '{n}m' },
    { key: 'time.minutes', params: { n: 5 }, language: 'en', expected: '5m' },
    { key: 'list.selected', params: { n: 3 }, language: 'ru', expected: 'Выбрано: 3' },
    { key: 'list.selected', params: { n: 0 }, language: 'en', expected: '0 selected' },
    { key: 'admin.usage', params: { messages: 12, size: '3 MB' }, language: 'en', expected: '12 messages · 3 MB' },
    { key: 'admin.usage', params: { messages: 12 }, language: 'en', expected: '12 messages · {size}' },
    { key: 'auth.signInTitle', params: { brand: 'Pelimo' }, language: 'ru', expected: 'Вход в Pelimo' },
    // Replacement text is taken literally, never as a pattern.
    { key: 'compose.errors.send_failed', params: { detail: "$& and $' {n}" }, language: 'en', expected: "Couldn't send: $& and $' {n}" },
  ])('fills placeholders: $key with $params', ({ key, params, language, expected }) => {
    setLanguage(language)
    expect(t(key, params)).toBe(expected)
  })

  test('the same placeholder is filled everywhere it appears', () => {
    const original = catalogues.en
    catalogues.en = { ...en, app: { ...en.app, done: '{n} of {n}' } }
    try {
      expect(t('app.done', { n: 2 })).toBe('2 of 2')
    } finally {
      catalogues.en = original
    }
  })

  test('a computed text follows a language change', () => {
    const { t: translate, locale } = useI18n()
    const label = computed(() => translate('app.save'))
    setLanguage('en')
    expect(label.value).toBe('Save')
    setLanguage('ru')
    expect(label.value).toBe('Сохранить')
    expect(locale.value).toBe('ru')
  })
})

describe('language', () => {
  test.each([
    ['ru-RU', 'ru'],
    ['ru', 'ru'],
    ['RU-ru', 'ru'],
    ['uk-UA', 'en'],
    ['en-GB', 'en'],
    ['de', 'en'],
    ['', 'en'],
    [undefined, 'en'],
  ])('browser language %j gives %j', (browser, expected) => {
    setBrowserLanguage(browser)
    expect(detectLanguage()).toBe(expected)
  })

  test('without a navigator the language is English', () => {
    vi.stubGlobal('navigator', undefined)
    expect(detectLanguage()).toBe('en')
  })

  test.each([
    ['auto', 'ru-RU', 'ru'],
    ['auto', 'uk-UA', 'en'],
    ['en', 'ru-RU', 'en'],
    ['ru', 'en-US', 'ru'],
    ['fr', 'ru-RU', 'ru'],
  ])('preference %j with browser %j sets the locale and the root language to %j', (preference, browser, expected) => {
    setBrowserLanguage(browser)
    setLanguage(preference)
    expect(useI18n().locale.value).toBe(expected)
    expect(document.documentElement.lang).toBe(expected)
  })
})
