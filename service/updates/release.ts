// What an update package's signature vouches for, read by the desktop updater's rules: the trusted
// comment "pelimo version=… target=… arch=…" (space-separated key=value fields; version, target and arch
// once each, other keys at most once and ignored; keys a-z, 0-9 and "_"; values 1 to 64 of letters,
// digits, ".", "-", "+" and "_"; at most 512 characters), and versions compared as the updater does.

export interface SignedRelease {
  version: string
  target: string
  arch: string
}

const KEY = /^[a-z0-9_]+$/
const VALUE = /^[A-Za-z0-9.+_-]{1,64}$/

/** The release a trusted comment names; null when it is not in that form. */
export function readTrustedComment(comment: string): SignedRelease | null {
  if (comment.length > 512 || !comment.startsWith('pelimo')) return null
  const rest = comment.slice('pelimo'.length)
  if (rest !== '' && !rest.startsWith(' ')) return null
  const fields = new Map<string, string>()
  for (const field of rest === '' ? [] : rest.slice(1).split(' ')) {
    const equals = field.indexOf('=')
    if (equals < 0) return null
    const key = field.slice(0, equals)
    const value = field.slice(equals + 1)
    if (!KEY.test(key) || !VALUE.test(value) || fields.has(key)) return null
    fields.set(key, value)
  }
  const [version, target, arch] = [fields.get('version'), fields.get('target'), fields.get('arch')]
  if (!version || !target || !arch || compareVersions(version, version) === null) return null
  return { version, target, arch }
}

interface Version {
  numbers: number[]
  prerelease: string
}

function parseVersion(text: string): Version | null {
  let rest = text.startsWith('v') ? text.slice(1) : text
  const build = rest.indexOf('+')
  if (build >= 0) rest = rest.slice(0, build)
  let prerelease = ''
  const dash = rest.indexOf('-')
  if (dash >= 0) {
    prerelease = rest.slice(dash + 1)
    if (!prerelease) return null
    rest = rest.slice(0, dash)
  }
  const parts = rest.split('.')
  if (parts.length > 4 || !parts.every((p) => /^\d{1,15}$/.test(p))) return null
  const numbers = parts.map(Number).slice(0, 3)
  while (numbers.length < 3) numbers.push(0)
  return { numbers, prerelease }
}

/** Negative, zero or positive as `a` is older than, the same as or newer than `b`; null when either is not a version. */
export function compareVersions(a: string, b: string): number | null {
  const left = parseVersion(a)
  const right = parseVersion(b)
  if (!left || !right) return null
  for (let i = 0; i < 3; i++) if (left.numbers[i] !== right.numbers[i]) return left.numbers[i]! - right.numbers[i]!
  if (left.prerelease === right.prerelease) return 0
  if (!left.prerelease) return 1
  if (!right.prerelease) return -1
  return left.prerelease < right.prerelease ? -1 : 1
}
