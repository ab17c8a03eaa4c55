import { describe, expect, test } from 'vitest'
import {
  buildBodyDocument,
  colourMode,
  contentPolicy,
  hasRemoteContent,
  plainTextToHtml,
  substituteCids,
} from './bodyDocument'

const wrap = (inner: string) => `<div class="plain">${inner}</div>`

describe('plain text becomes safe HTML', () => {
  test.each([
    ['tags are shown as text', '<b>hi</b> & "you" \'me\'', wrap('&lt;b&gt;hi&lt;/b&gt; &amp; &quot;you&quot; &#39;me&#39;')],
    ['one quote level', '> hello', wrap('<blockquote>hello</blockquote>')],
    ['two markers with a space nest twice without the markers', '> > deep', wrap('<blockquote><blockquote>deep</blockquote></blockquote>')],
    ['an empty quoted line keeps its height', '>', wrap('<blockquote>&nbsp;</blockquote>')],
    [
      'a closing parenthesis and full stop stay outside the link',
      'see (https://example.org/a).',
      wrap('see (<a href="https://example.org/a">https://example.org/a</a>).'),
    ],
    [
      'an address in angle brackets does not swallow the bracket',
      '<https://example.org/a>',
      wrap('&lt;<a href="https://example.org/a">https://example.org/a</a>&gt;'),
    ],
    [
      'an ampersand in an address is escaped once',
      'https://example.org/?a=1&b=2',
      wrap('<a href="https://example.org/?a=1&amp;b=2">https://example.org/?a=1&amp;b=2</a>'),
    ],
    [
      'a quote ends the address so it cannot leave the attribute',
      'https://example.org/"onmouseover="x',
      wrap('<a href="https://example.org/">https://example.org/</a>&quot;onmouseover=&quot;x'),
    ],
    ['a javascript address is not linked', 'javascript:alert(1)', wrap('javascript:alert(1)')],
    ['lines keep their breaks', 'a\nb', wrap('a\nb')],
  ])('%s', (_name, text, html) => {
    expect(plainTextToHtml(text)).toBe(html)
  })
})

describe('remote content test', () => {
  test.each([
    ['remote img', '<img src="https://t.example/p.gif">', true],
    ['unquoted, upper case', '<IMG SRC=HTTP://t.example/p.gif>', true],
    ['css url', '<div style="background:URL( \'http://t.example/b.png\')">', true],
    ['data image', '<img src="data:image/png;base64,AAAA">', false],
    ['cid image', '<img src="cid:logo">', false],
    ['a link is not remote content', '<a href="https://example.org">x</a>', false],
  ])('%s', (_name, html, expected) => {
    expect(hasRemoteContent(html)).toBe(expected)
  })
})

describe('the body document', () => {
  const body = { html: '<p>Hi</p><img src="cid:logo@x">', text: '' }
  const inline = new Map([['logo@x', 'blob:http://app/1']])

  test('the policy is the first element of the head and allows no script', () => {
    const doc = buildBodyDocument(body, inline, { revision: 7, remoteImages: false, dark: false })
    const head = /<head>(.*?)<\/head>/s.exec(doc)?.[1] ?? ''
    expect(head.startsWith('<meta http-equiv="Content-Security-Policy"')).toBe(true)
    expect(head).toContain('<meta name="referrer" content="no-referrer">')
    expect(doc).toContain('data-pelimo-document="7"')
    expect(doc).toContain("default-src 'none'; img-src data: blob:;")
    expect(doc).not.toMatch(/script-src/)
    expect(doc).toContain('<img src="blob:http://app/1">')
  })

  test.each([
    [false, "default-src 'none'; img-src data: blob:; style-src 'unsafe-inline'; font-src data:; media-src 'none'; form-action 'none'; base-uri 'none'"],
    [true, "default-src 'none'; img-src * data: blob:; style-src 'unsafe-inline'; font-src data:; media-src 'none'; form-action 'none'; base-uri 'none'"],
  ])('policy with remote images %s', (remote, policy) => {
    expect(contentPolicy(remote)).toBe(policy)
  })

  test.each([
    [false, true, 'light'],
    [false, false, 'light'],
    [true, true, 'card'],
    [true, false, 'dark'],
  ] as const)('dark %s, html %s gives %s', (dark, html, mode) => {
    expect(colourMode(dark, html)).toBe(mode)
  })

  test('a blank HTML body falls back to the text', () => {
    const doc = buildBodyDocument({ html: '  \n', text: '<i>x</i>' }, new Map(), { revision: 1, remoteImages: false, dark: true })
    expect(doc).toContain('<div class="plain">&lt;i&gt;x&lt;/i&gt;</div>')
    expect(doc).toContain('color-scheme:dark')
  })

  test('every cid reference is replaced, unknown ones stay', () => {
    expect(substituteCids('cid:a cid:a cid:b', new Map([['a', 'blob:1']]))).toBe('blob:1 blob:1 cid:b')
  })
})
