// @vitest-environment happy-dom
import { describe, expect, test } from 'vitest'
import { escapeHtml, htmlToText, isSafeImageSource, isSafeLink, textToHtml } from './text'

describe('escapeHtml', () => {
  test('replaces the five characters and nothing else', () => {
    expect(escapeHtml(`<a href="x">Tom & Jerry's</a> ü`)).toBe('&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt; ü')
  })
})

describe('isSafeLink', () => {
  test.each([
    ['https://example.com/a?b=1', true],
    ['HTTP://EXAMPLE.COM', true],
    ['mailto:someone@example.com', true],
    ['  https://example.com  ', true],
    ['javascript:alert(1)', false],
    ['JaVaScRiPt:alert(1)', false],
    ['data:text/html,<script>alert(1)</script>', false],
    ['vbscript:msgbox', false],
    ['file:///etc/passwd', false],
    ['//example.com', false],
    ['https://exa\tmple.com', false],
    ['\u0001https://example.com', false],
    ['https://example.com\u007f', false],
    ['ftp://example.com', false],
    ['', false],
  ])('%j → %s', (url, safe) => {
    expect(isSafeLink(url)).toBe(safe)
  })
})

describe('isSafeImageSource', () => {
  test.each([
    ['https://img.example.com/a.png', true],
    ['cid:part1@example.com', true],
    ['CID:x', true],
    ['data:image/png;base64,iVBORw0KGgo=', true],
    ['data:image/JPEG;base64,AAAA', true],
    ['data:image/avif;base64,AAAA', true],
    ['data:image/svg+xml;base64,PHN2Zz4=', false],
    ['data:image/png,raw', false],
    ['data:text/html;base64,PHNjcmlwdD4=', false],
    ['javascript:alert(1)', false],
    ['//tracker.example.com/p.gif', false],
  ])('%j → %s', (src, safe) => {
    expect(isSafeImageSource(src)).toBe(safe)
  })
})

describe('textToHtml', () => {
  test.each([
    ['one line', '<div>one line</div>'],
    ['a\r\n\r\nb', '<div>a</div><div><br></div><div>b</div>'],
    ['> a\n>> b\nc', '<blockquote><div>a</div><blockquote><div>b</div></blockquote></blockquote><div>c</div>'],
    ['> > deep\nback', '<blockquote><blockquote><div>deep</div></blockquote></blockquote><div>back</div>'],
    ['>quoted', '<blockquote><div>quoted</div></blockquote>'],
    ['<b>not bold</b> & co', '<div>&lt;b&gt;not bold&lt;/b&gt; &amp; co</div>'],
    ['see https://example.com/a.', '<div>see <a href="https://example.com/a">https://example.com/a</a>.</div>'],
    ['(http://x.org/p?q=1&r=2)', '<div>(<a href="http://x.org/p?q=1&amp;r=2">http://x.org/p?q=1&amp;r=2</a>)</div>'],
    // The address ends where the written address ends: no escaped entity is swallowed.
    ['<https://example.com/a>', '<div>&lt;<a href="https://example.com/a">https://example.com/a</a>&gt;</div>'],
    ['"https://example.com/q"', '<div>&quot;<a href="https://example.com/q">https://example.com/q</a>&quot;</div>'],
    ["'https://example.com/s'", '<div>&#39;<a href="https://example.com/s">https://example.com/s</a>&#39;</div>'],
    ['javascript:alert(1) ftp://x', '<div>javascript:alert(1) ftp://x</div>'],
    ['', '<div><br></div>'],
  ])('%j', (text, html) => {
    expect(textToHtml(text)).toBe(html)
  })
})

describe('htmlToText', () => {
  test.each([
    [
      'nested quotes end with their marker lines',
      '<blockquote><div>a</div><blockquote><div>b</div></blockquote></blockquote><div>c</div>',
      '> a\n> > b\n> >\n>\nc',
    ],
    ['numbered list', '<ol><li>one</li><li>two</li><li>three</li></ol>', '1. one\n2. two\n3. three'],
    ['bulleted list', '<ul><li>one</li><li>two</li></ul>', '• one\n• two'],
    ['link whose text is its address', '<a href="https://example.com">https://example.com</a>', 'https://example.com'],
    ['link with other text', '<div>see <a href="https://example.com/x">the page</a></div>', 'see the page (https://example.com/x)'],
    ['link text containing the address', '<a href="https://a.org">at https://a.org now</a>', 'at https://a.org now'],
    ['image alt', '<div>logo <img src="cid:1" alt="Logo"><img src="cid:2"></div>', 'logo [Logo]'],
    ['runs of white space and BR', '<div>a   b\n\tc<br>d</div>', 'a b c\nd'],
    ['at most one empty line', '<div>a</div><div><br></div><div><br></div><div><br></div><div>b</div>', 'a\n\nb'],
    ['script and style skipped', '<style>p{}</style><script>x()</script><p>text</p>', 'text'],
    ['headings and table rows', '<h1>Title</h1><table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>', 'Title\nab\nc'],
    // The signature delimiter keeps its trailing space; other lines lose theirs.
    ['signature delimiter', '<div>Hi   </div><div><br></div><div>-- </div><div>Ann</div>', 'Hi\n\n-- \nAnn'],
    ['quoted signature delimiter', '<blockquote><div>-- </div><div>Bo</div></blockquote>', '> -- \n> Bo\n>'],
    ['line breaks inside PRE', '<pre>line 1\n  line 2\nline 3</pre><div>after</div>', 'line 1\n  line 2\nline 3\nafter'],
  ])('%s', (_name, html, text) => {
    expect(htmlToText(html)).toBe(text)
  })

  test('the five-line example round-trips from plain text', () => {
    const lines = htmlToText(textToHtml('> a\n>> b\nc')).split('\n')
    expect(lines).toEqual(['> a', '> > b', '> >', '>', 'c'])
  })
})
