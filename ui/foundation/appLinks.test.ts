import { describe, expect, test } from 'vitest'
import { appSchemeUrl, messageLink, resolveAppLink, safeNextPath } from './appLinks'
import { DEFAULT_SERVICE_ORIGIN } from './platform/serviceOrigin'

const BASE = 'https://mail.example.org'
const TOKEN_20 = 'abcdefghij0123456789'

describe('resolveAppLink accepts the known forms', () => {
  test.each([
    ['custom scheme with host and path', 'pelimo://mail/inbox/m1?user=u1', '/mail/inbox/m1?user=u1'],
    ['custom scheme without host', 'pelimo:/mail/inbox', '/mail/inbox'],
    ['custom scheme, bare host', 'pelimo://mail', '/mail'],
    ['custom scheme, root', 'pelimo://', '/mail'],
    ['custom scheme keeps only user', 'pelimo://mail/f1?user=u1&evil=1&next=//x.org', '/mail/f1?user=u1'],
    ['custom scheme drops a bad user', 'pelimo://mail/f1?user=u.1', '/mail/f1'],
    ['custom scheme compose', 'pelimo://compose?to=a%40b.org&subject=Hi%20there&x=1', '/compose?to=a%40b.org&subject=Hi+there'],
    ['one trailing slash is removed', 'pelimo://mail/inbox/', '/mail/inbox'],
    ['mailto with address and subject', 'mailto:ann@example.org?subject=Hello', '/compose?to=ann%40example.org&subject=Hello'],
    ['mailto joins address and to parameter', 'mailto:ann@example.org?to=bob@example.org&cc=c@x.org&bcc=d@x.org&body=Hi%0AThere', '/compose?to=ann%40example.org%2Cbob%40example.org&cc=c%40x.org&bcc=d%40x.org&body=Hi%0AThere'],
    ['mailto keeps a plus in the address', 'mailto:ann+news@example.org', '/compose?to=ann%2Bnews%40example.org'],
    ['mailto with percent-encoded address', 'mailto:%D0%B0%D0%BD%D1%8F@example.org', '/compose?to=%D0%B0%D0%BD%D1%8F%40example.org'],
    ['mailto parameter names ignore case', 'mailto:a@b.org?Subject=Re', '/compose?to=a%40b.org&subject=Re'],
    ['mailto without address', 'mailto:?subject=x', '/compose?subject=x'],
    ['bare mailto', 'mailto:', '/compose'],
    ['web link on the base origin', `${BASE}/mail/inbox`, '/mail/inbox'],
    ['web link with a hash route', `${BASE}/#/mail/inbox`, '/mail/inbox'],
    ['web link with a hash route and query', `${BASE}/index.html#/mail/f1/m2?user=u9`, '/mail/f1/m2?user=u9'],
    ['relative path', '/mail/inbox/m1', '/mail/inbox/m1'],
    ['empty path', `${BASE}/`, '/mail'],
    ['reset with a 20-character token', `${BASE}/reset?token=${TOKEN_20}&email=a@b.c`, `/reset?token=${TOKEN_20}`],
    ['verify with a token', `/verify?token=${TOKEN_20}`, `/verify?token=${TOKEN_20}`],
    ['settings without a tab', '/settings', '/settings/general'],
    ['settings with a tab, query dropped', '/settings/devices?x=1', '/settings/devices'],
    ['auth without query', '/auth?next=/mail', '/auth'],
    ['confirm-email', 'pelimo://confirm-email', '/confirm-email'],
    ['oauth completion', `${BASE}/oauth/complete?status=ok`, '/oauth/complete'],
    ['dot segments resolved before judging', '/mail/../auth', '/auth'],
    ['128-character identifier', `/mail/${'a'.repeat(128)}`, `/mail/${'a'.repeat(128)}`],
  ])('%s', (_name, link, expected) => {
    expect(resolveAppLink(link, BASE)).toBe(expected)
  })
})

describe('resolveAppLink rejects everything else', () => {
  test.each([
    ['not a string', 42],
    ['null', null],
    ['a third mail segment', 'pelimo://mail/inbox/m1/x'],
    ['a segment with a dot', 'pelimo://mail/inbox/m.1'],
    ['dot segments resolved to a refused path', '/mail/../admin'],
    ['an encoded segment', '/mail/in%62ox'],
    ['an empty segment', '/mail//m1'],
    ['a 129-character identifier', `/mail/${'a'.repeat(129)}`],
    ['a custom-scheme link with a port', 'pelimo://mail:8080/inbox'],
    ['a custom-scheme link with credentials', 'pelimo://u:p@mail/inbox'],
    ['a web link with credentials', `https://user@mail.example.org/mail`],
    ['another origin', 'https://evil.example/mail/inbox'],
    ['another origin with a hash route', 'https://evil.example/#/mail/inbox'],
    ['another port of the base host', 'https://mail.example.org:8443/mail'],
    ['plain http to an https base', 'http://mail.example.org/mail'],
    ['protocol-relative link elsewhere', '//evil.example/mail'],
    ['javascript', 'javascript:alert(1)'],
    ['data', 'data:text/html,<b>x</b>'],
    ['file', 'file:///etc/passwd'],
    ['an opaque custom-scheme path', 'pelimo:compose'],
    ['reset with a 19-character token', `/reset?token=${TOKEN_20.slice(1)}`],
    ['reset without a token', '/reset'],
    ['reset with a token of bad characters', `/reset?token=${TOKEN_20}.`],
    ['reset below its path', `/reset/x?token=${TOKEN_20}`],
    ['settings deeper than a tab', '/settings/devices/x'],
    ['unknown settings tab', '/settings/billing'],
    ['welcome', '/welcome'],
    ['admin', '/admin'],
    ['admin in the custom scheme', 'pelimo://admin/users'],
    ['compose below its path', '/compose/x'],
    ['unknown path', '/does-not-exist'],
    ['a backslash', '/mail\\inbox'],
    ['a backslash in a web link', `${BASE}\\@evil.example/mail`],
    ['a tab', '/mail/in\tbox'],
    ['a newline', 'pelimo://mail/inbox\n'],
    ['a NUL', '/mail\u0000'],
    ['an overlong link', `/mail?x=${'a'.repeat(32769 - 8)}`],
    ['malformed percent-encoding in mailto', 'mailto:%E0%A4%A@x.org'],
  ])('%s', (_name, link) => {
    expect(resolveAppLink(link, BASE)).toBeNull()
  })

  test('the length limit is exactly 32768 characters', () => {
    const padded = (length: number) => `/mail?x=${'a'.repeat(length - 8)}`
    expect(padded(32768)).toHaveLength(32768)
    expect(resolveAppLink(padded(32768), BASE)).toBe('/mail')
    expect(resolveAppLink(padded(32769), BASE)).toBeNull()
  })

  test('an empty base means the default service origin', () => {
    expect(resolveAppLink(`${DEFAULT_SERVICE_ORIGIN}/mail/inbox`, '')).toBe('/mail/inbox')
    expect(resolveAppLink(`${BASE}/mail/inbox`, '')).toBe(BASE === DEFAULT_SERVICE_ORIGIN ? '/mail/inbox' : null)
  })

  test('a malformed base rejects instead of throwing', () => {
    expect(resolveAppLink('/mail', 'not a url')).toBeNull()
  })
})

describe('safeNextPath', () => {
  test.each([
    [undefined, '/mail'],
    [['/compose'], '/mail'],
    ['', '/mail'],
    ['mail', '/mail'],
    ['//evil.example/mail', '/mail'],
    ['/\\evil.example', '/mail'],
    ['/auth', '/mail'],
    ['/auth?next=/compose', '/mail'],
    ['/confirm-email', '/mail'],
    [`/verify?token=${TOKEN_20}`, '/mail'],
    [`/reset?token=${TOKEN_20}`, '/mail'],
    ['/welcome', '/mail'],
    ['/admin', '/mail'],
    ['/mail#/auth', '/mail'],
    ['/compose?to=ann%40example.org', '/compose?to=ann%40example.org'],
    ['/mail/inbox/m1?user=u1', '/mail/inbox/m1?user=u1'],
    ['/settings', '/settings/general'],
    ['/settings/profile', '/settings/profile'],
    ['/oauth/complete', '/oauth/complete'],
  ])('%j gives %j', (next, expected) => {
    expect(safeNextPath(next)).toBe(expected)
  })
})

describe('messageLink and appSchemeUrl', () => {
  test.each([
    [{ id: 'm1', folderId: 'f1' }, undefined, '/mail/f1/m1'],
    [{ id: 'm1', folderId: 'INBOX.Sub' }, 'u1', '/mail/inbox/m1?user=u1'],
    [{ id: 'm 1/2', folderId: '' }, 'u/1', '/mail/inbox/m%201%2F2?user=u%2F1'],
    [{ id: 'm1', folderId: 'f1' }, '', '/mail/f1/m1'],
  ])('messageLink(%j, %j) is %j', (message, userId, expected) => {
    expect(messageLink(message, userId)).toBe(expected)
  })

  test('a message link survives the trip through the custom scheme', () => {
    const link = messageLink({ id: 'msg_42', folderId: 'f-7' }, 'user-1')
    expect(appSchemeUrl(link)).toBe('pelimo://mail/f-7/msg_42?user=user-1')
    expect(resolveAppLink(appSchemeUrl(link), BASE)).toBe(link)
  })
})

// Property-style checks over many random links built from pieces that matter (schemes, hosts,
// credentials, ports, dot segments, encodings, identifiers of boundary lengths, hostile
// parameters, hash routes). A fixed seed keeps failures reproducible.
function seededRandom(seed: number): () => number {
  let state = seed >>> 0
  return () => {
    state = (state + 0x6d2b79f5) >>> 0
    let t = state
    t = Math.imul(t ^ (t >>> 15), t | 1)
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61)
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296
  }
}

const ACCEPTED_PATH = [
  /^\/mail(?:\/[A-Za-z0-9_-]{1,128}){0,2}$/,
  /^\/(?:reset|verify|compose|auth|confirm-email|oauth\/complete)$/,
  /^\/settings\/(?:general|accounts|devices|profile)$/,
]
const PARAMS_BY_PATH: Array<[RegExp, readonly string[]]> = [
  [/^\/mail/, ['user']],
  [/^\/(?:reset|verify)$/, ['token']],
  [/^\/compose$/, ['to', 'cc', 'bcc', 'subject', 'body']],
]

function assertAccepted(result: string): void {
  const [path = '', query = ''] = result.split(/\?(.*)/s)
  expect(ACCEPTED_PATH.some((pattern) => pattern.test(path)), result).toBe(true)
  const allowed = PARAMS_BY_PATH.find(([pattern]) => pattern.test(path))?.[1] ?? []
  const params = new URLSearchParams(query)
  for (const name of params.keys()) expect(allowed, result).toContain(name)
  if (path.startsWith('/mail')) for (const user of params.getAll('user')) expect(user).toMatch(/^[A-Za-z0-9_-]{1,128}$/)
  if (/^\/(?:reset|verify)$/.test(path)) expect(params.get('token')).toMatch(/^[A-Za-z0-9_-]{20,512}$/)
  if (path.startsWith('/settings')) expect(query).toBe('')
}

function randomLink(random: () => number): string {
  const pick = <T>(items: readonly T[]): T => items[Math.floor(random() * items.length)] as T
  const scheme = pick(['pelimo://', 'pelimo:', 'PELIMO://', 'mailto:', `${BASE}/`, 'https://mail.example.org:443/', 'http://mail.example.org/', 'https://evil.example/', '//', '/', '', 'javascript:', 'data:,', 'file:///', 'ftp://', 'pelimo://x:1/'])
  const credentials = pick(['', '', '', 'user@', 'u:p@', ':@'])
  const segments = pick(['mail', 'compose', 'settings', 'reset', 'verify', 'auth', 'confirm-email', 'oauth', 'welcome', 'admin', '', '.', '..', '%2e%2e', 'inbox', 'a'.repeat(128), 'a'.repeat(129), 'm.1', 'ü', '%00', 'complete', 'devices', 'x', '@evil.example', ';'])
  const path = Array.from({ length: Math.floor(random() * 5) }, () => pick([segments, pick(['mail', 'inbox', 'm1', '..', 'complete', 'devices', 'F_1-x', 'a b', '%2F', ''])])).join('/')
  const params = Array.from({ length: Math.floor(random() * 4) }, () =>
    `${pick(['user', 'token', 'to', 'cc', 'bcc', 'subject', 'body', 'next', 'redirect', 'evil', 'USER', 'to[]'])}=${pick(['u1', TOKEN_20, 'x'.repeat(19), 'a%40b.org', 'javascript:alert(1)', '//evil.example', '%2F..%2F', 'a+b', '', '%', 'u.1', 'ü'])}`,
  ).join('&')
  const hash = pick(['', '', '#/mail/inbox', '#/auth', '#/admin', '#x', `#/reset?token=${TOKEN_20}`, '#//evil.example'])
  return `${scheme}${credentials}${path}${params ? `?${params}` : ''}${hash}`
}

describe('random links', () => {
  const random = seededRandom(0x5eed)
  const links = Array.from({ length: 4000 }, () => randomLink(random))

  test('never leave the accepted paths or carry an unnamed parameter, and re-validate to themselves', () => {
    let accepted = 0
    for (const link of links) {
      const result = resolveAppLink(link, BASE)
      if (result === null) continue
      accepted += 1
      assertAccepted(result)
      expect(resolveAppLink(result, BASE), link).toBe(result)
      expect(resolveAppLink(appSchemeUrl(result), BASE), link).toBe(result)
    }
    // The generator must reach the accepting branches, or the property says nothing.
    expect(accepted).toBeGreaterThan(300)
  })

  test('safeNextPath never leads to sign-in, confirmation, verification, reset or elsewhere', () => {
    for (const link of links) {
      const next = safeNextPath(link)
      expect(next, link).toMatch(/^\/(?:mail|compose|settings|oauth\/complete)(?:[/?]|$)/)
      assertAccepted(next)
    }
  })
})
