// Turning typed or pasted text into addresses for the recipient field.
import type { Address } from '@/foundation/platform/records'

const VALID_EMAIL = /^[^\s@<>]+@[^\s@<>]+\.[^\s@<>]+$/

export function isValidEmail(email: string): boolean {
  return VALID_EMAIL.test(email)
}

/**
 * The pieces of a list, split at runs of ",", ";" and line breaks, trimmed, empty ones skipped.
 * Separators inside double quotes belong to a name ("Smith, John" <j@x.com>).
 */
export function splitPieces(text: string): string[] {
  const pieces: string[] = []
  let current = ''
  let quoted = false
  for (const char of text) {
    if (char === '"') quoted = !quoted
    if (!quoted && (char === ',' || char === ';' || char === '\n' || char === '\r')) {
      pieces.push(current)
      current = ''
    } else {
      current += char
    }
  }
  pieces.push(current)
  return pieces.map((piece) => piece.trim()).filter((piece) => piece !== '')
}

/** One piece as an address: `Name <email>` or a bare e-mail; null when its e-mail is not valid. */
export function parseAddress(piece: string): Address | null {
  let name = ''
  let email = piece
  if (piece.endsWith('>')) {
    const inner = piece.slice(0, -1)
    // The earliest "<" with at least one character after it and no ">" up to the final one.
    const lastClose = inner.lastIndexOf('>')
    const open = inner.indexOf('<', lastClose + 1)
    if (open !== -1 && open < inner.length - 1) {
      name = inner
        .slice(0, open)
        .trimEnd()
        .replace(/^"/, '')
        .replace(/"$/, '')
        .trim()
      email = inner.slice(open + 1).trim()
    }
  }
  return isValidEmail(email) ? { name, email } : null
}

export interface ParsedAddresses {
  addresses: Address[]
  /** Pieces that hold no valid address, as typed: they are given back to the user, not dropped. */
  rest: string[]
}

export function parseAddresses(text: string): ParsedAddresses {
  const addresses: Address[] = []
  const rest: string[] = []
  for (const piece of splitPieces(text)) {
    const address = parseAddress(piece)
    if (address) addresses.push(address)
    else rest.push(piece)
  }
  return { addresses, rest }
}

/**
 * The row with the new addresses appended, leaving out e-mails already in the row or earlier in the
 * batch (compared without regard to case); null when nothing is new. The given list is not changed.
 */
export function addAddresses(row: readonly Address[], added: readonly Address[]): Address[] | null {
  const seen = new Set(row.map((address) => address.email.toLowerCase()))
  const fresh: Address[] = []
  for (const address of added) {
    const key = address.email.toLowerCase()
    if (seen.has(key)) continue
    seen.add(key)
    fresh.push({ name: address.name, email: address.email })
  }
  return fresh.length === 0 ? null : [...row, ...fresh]
}

/** Whether a paste is a list to parse rather than text to insert. */
export function looksLikeList(text: string): boolean {
  return /[,;<>\r\n]/.test(text)
}
