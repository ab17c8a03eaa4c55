// Reading request bodies and queries field by field, with a clear error for a wrong type.
import { badRequest } from './errors.ts'
import type { Address } from './records.ts'

export type JsonObject = Record<string, unknown>

export function asObject(value: unknown, what = 'The request body'): JsonObject {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) throw badRequest(`${what} must be a JSON object`)
  return value as JsonObject
}

interface TextRule {
  max?: number
  optional?: boolean
}

export function text(body: JsonObject, key: string, rule: TextRule & { optional: true }): string | undefined
export function text(body: JsonObject, key: string, rule?: TextRule): string
export function text(body: JsonObject, key: string, rule: TextRule = {}): string | undefined {
  const value = body[key]
  if (value === undefined || value === null) {
    if (rule.optional) return undefined
    throw badRequest(`${key} is required`)
  }
  if (typeof value !== 'string') throw badRequest(`${key} must be a string`)
  if (value.length > (rule.max ?? 10_000)) throw badRequest(`${key} is too long`)
  return value
}

export function flag(body: JsonObject, key: string, optional = false): boolean | undefined {
  const value = body[key]
  if (value === undefined && optional) return undefined
  if (typeof value !== 'boolean') throw badRequest(`${key} must be true or false`)
  return value
}

export function integer(body: JsonObject, key: string, min: number, max: number): number {
  const value = body[key]
  if (typeof value !== 'number' || !Number.isInteger(value) || value < min || value > max) {
    throw badRequest(`${key} must be a whole number from ${min} to ${max}`)
  }
  return value
}

export function oneOf<T extends string>(body: JsonObject, key: string, choices: readonly T[]): T {
  const value = body[key]
  if (typeof value !== 'string' || !(choices as readonly string[]).includes(value)) {
    throw badRequest(`${key} must be one of: ${choices.join(', ')}`)
  }
  return value as T
}

export function stringList(body: JsonObject, key: string, maxItems: number): string[] {
  const value = body[key]
  if (!Array.isArray(value) || value.some((item) => typeof item !== 'string')) throw badRequest(`${key} must be a list of strings`)
  if (value.length > maxItems) throw badRequest(`${key} holds more than ${maxItems} entries`)
  return value as string[]
}

export function addressList(body: JsonObject, key: string): Address[] {
  const value = body[key] ?? []
  if (!Array.isArray(value)) throw badRequest(`${key} must be a list of addresses`)
  if (value.length > 500) throw badRequest(`${key} holds too many addresses`)
  return value.map((item) => {
    const entry = asObject(item, `Each entry of ${key}`)
    const email = text(entry, 'email', { max: 320 }).trim()
    const name = text(entry, 'name', { optional: true, max: 200 }) ?? ''
    return { name: name.trim(), email }
  })
}

const EMAIL = /^[^\s@<>(),;:"\\[\]]+@[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?)+$/

export function isEmail(value: string): boolean {
  return value.length <= 254 && EMAIL.test(value)
}

/** Query flags are sent as "1"; "true" is accepted as well. */
export function queryFlag(query: URLSearchParams, key: string): boolean {
  const value = query.get(key)
  return value === '1' || value === 'true'
}

// Control characters, and the marks that reorder text, which could make "exe.pdf" read as something else.
const UNSAFE_IN_NAME = /[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g

/**
 * A file name as a stranger's client sent it, made safe to keep and show: the last segment of a path
 * only, no control or direction characters, at most 255 characters, and never empty, "." or "..".
 */
export function safeFileName(name: string): string {
  const base = name.split(/[\\/]/).pop() ?? ''
  const clean = base.replace(UNSAFE_IN_NAME, '').trim()
  const short = Array.from(clean).slice(0, 255).join('').trim()
  return short === '' || /^\.+$/.test(short) ? 'attachment' : short
}
