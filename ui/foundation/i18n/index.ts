// Translation: two catalogues with one key set, a reactive locale and the lookup `t`.
import { readonly, ref, type DeepReadonly, type Ref } from 'vue'
import { en } from './en'
import { ru } from './ru'

export type Language = 'en' | 'ru'
export type LanguagePreference = 'auto' | Language
export type TranslateParams = Record<string, string | number | null | undefined>
export type Translate = (key: string, params?: TranslateParams) => string

interface CatalogueTree {
  readonly [key: string]: string | CatalogueTree
}

export const catalogues: Record<Language, CatalogueTree> = { en, ru }

/** The automatic language: Russian for a browser language starting with "ru", else English. */
export function detectLanguage(): Language {
  const browserLanguage = typeof navigator === 'undefined' ? undefined : navigator.language
  return (browserLanguage || 'en').toLowerCase().startsWith('ru') ? 'ru' : 'en'
}

const preference = ref<LanguagePreference>('auto')
const locale = ref<Language>(detectLanguage())

/** The resolved UI language; formatters read it, so views redraw when it changes. */
export const currentLocale: DeepReadonly<Ref<Language>> = readonly(locale)

/**
 * Applies a language preference. Anything other than "en" or "ru" counts as "auto", so that an
 * unknown value from a newer service never leaves the UI without a language.
 */
export function setLanguage(next: LanguagePreference | string): void {
  const value: LanguagePreference = next === 'en' || next === 'ru' ? next : 'auto'
  preference.value = value
  locale.value = value === 'auto' ? detectLanguage() : value
  if (typeof document !== 'undefined') document.documentElement.lang = locale.value
}

export function languagePreference(): LanguagePreference {
  return preference.value
}

function lookup(tree: CatalogueTree, key: string): string | undefined {
  let node: string | CatalogueTree | undefined = tree
  for (const part of key.split('.')) {
    // Own members only: a key such as "auth.errors.constructor" must not reach Object's prototype.
    if (typeof node !== 'object' || !Object.hasOwn(node, part)) return undefined
    node = node[part]
  }
  return typeof node === 'string' ? node : undefined
}

const placeholder = /\{(\w+)\}/g

/**
 * The text for `key` in the current language, else in English, else the key itself (callers
 * compare the result with the key to learn that there is no text). Placeholders with a value in
 * `params` are filled in; the others stay as written.
 */
export const t: Translate = (key, params) => {
  const text = lookup(catalogues[locale.value], key) ?? lookup(catalogues.en, key) ?? key
  if (!params) return text
  // A placeholder without a value (absent, undefined or null) stays as written.
  return text.replace(placeholder, (whole, name: string) => {
    if (!Object.hasOwn(params, name)) return whole
    const value = params[name]
    return value === undefined || value === null ? whole : String(value)
  })
}

export function useI18n(): { t: Translate; locale: DeepReadonly<Ref<Language>> } {
  return { t, locale: currentLocale }
}
