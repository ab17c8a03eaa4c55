// The reader's body clean-up in a real browser (simulated DOMs do not run DOMPurify faithfully): what
// a body keeps, and hostile markup from which no nested document, head element or referrer choice
// may reach the body's frame, however it is written.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import type { Browser, Page } from 'playwright-core'
import { loadHostileCorpus } from './fixtures/hostile-mail/index.ts'
import { launchBrowser } from './support/browser.ts'
import { bundleUiModule } from './support/bundle.ts'

declare const readerBody: { cleanBody(html: string): string }

const REMOTE = 'https://t.example'

// Kept as the frame shows them.
const KEPT: Array<[string, string, string]> = [
  ['formatting and its attributes', '<p style="color:red" class="c" align="center">x</p>', '<p style="color:red" class="c" align="center">x</p>'],
  ['a table of a newsletter', '<table bgcolor="#fff" cellpadding="4"><tbody><tr><td valign="top">1</td></tr></tbody></table>', '<table bgcolor="#fff" cellpadding="4"><tbody><tr><td valign="top">1</td></tr></tbody></table>'],
  ['a leading style block of a whole document', '<html><head><style>p{color:red}</style></head><body><p>x</p></body></html>', '<style>p{color:red}</style><p>x</p>'],
  ['a style block hidden in a comment', '<style><!-- p{color:red} --></style><p>x</p>', '<style><!-- p{color:red} --></style><p>x</p>'],
  ['inline and remote images', '<img src="cid:logo@x" alt="a"><img src="https://t.example/p.gif">', '<img src="cid:logo@x" alt="a"><img src="https://t.example/p.gif">'],
  [
    'web, mail, phone and app links',
    '<a href="https://a.org/">a</a><a href="mailto:b@c.d?subject=s">b</a><a href="tel:+1">c</a><a href="pelimo://mail/inbox/m1">d</a>',
    '<a href="https://a.org/">a</a><a href="mailto:b@c.d?subject=s">b</a><a href="tel:+1">c</a><a href="pelimo://mail/inbox/m1">d</a>',
  ],
]

// Removed, with what is left.
const REMOVED: Array<[string, string, string]> = [
  [
    'hints in a frame written inside an attribute',
    `<iframe hidden srcdoc="&lt;link rel=preconnect href=${REMOTE}/&gt;&lt;link rel=dns-prefetch href=//u1.t.example&gt;"></iframe>x`,
    'x',
  ],
  ['a frame with a referrer choice and an image', `<p>a</p><iframe srcdoc="&lt;meta name=referrer content=unsafe-url&gt;&lt;img src=${REMOTE}/i.png&gt;"></iframe>`, '<p>a</p>'],
  // Before any content a frame set replaces the body, so nothing is left.
  ['a frame set', `<frameset><frame src="${REMOTE}/f"></frameset>x`, ''],
  ['an object with its fallback', `<object data="${REMOTE}/o.html"><a href="${REMOTE}/fallback">f</a></object>x`, 'x'],
  ['an embed', `<embed src="${REMOTE}/e.swf">x`, 'x'],
  ['a portal', `<portal src="${REMOTE}/p"></portal>x`, 'x'],
  ['a frame inside SVG', `<svg><foreignObject><iframe srcdoc="&lt;b&gt;x&lt;/b&gt;"></iframe></foreignObject></svg>`, '<svg></svg>'],
  ['a srcdoc on any element', '<div srcdoc="&lt;b&gt;">x</div>', '<div>x</div>'],
  ['a prefetch', '<p>a</p><link rel="prefetch" href="https://t.example/x"><p>b</p>', '<p>a</p><p>b</p>'],
  ['upper case and slash', '<LINK/rel=preload href=//t.example/x>x', 'x'],
  ['an unterminated tag at the end', 'x<link rel=prefetch href=https://t.example/z', 'x'],
  ['a meta refresh', '<meta http-equiv="refresh" content="0;url=https://t.example/">x', 'x'],
  ['a meta referrer', '<META name=referrer content=unsafe-url>x', 'x'],
  ['a base address', '<base href="https://t.example/">x', 'x'],
  ['a referrer policy attribute', '<img referrerpolicy = "unsafe-url" src="https://t.example/i.png">', '<img src="https://t.example/i.png">'],
  // The reader's own code reads the body's document: no element may stand in for its members.
  ['names that would shadow the document', '<img name="querySelectorAll" src="cid:a"><form id="body"></form>', '<img src="cid:a"><form></form>'],
  ['a ping', '<a href="https://a.org/" ping="https://t.example/ping">a</a>', '<a href="https://a.org/">a</a>'],
]

// Written to turn into a nested document or a head element only when parsed a second time, or to
// slip past a filter that reads text rather than the tree.
const VECTORS = [
  '<li<link>nk rel=prefetch href=https://t.example/y>',
  '<me<meta>ta name=referrer content=unsafe-url>x',
  '<ifr<iframe>ame srcdoc="&lt;link rel=preconnect href=https://t.example/&gt;">',
  '<math><mtext><table><mglyph><style><!--</style><iframe srcdoc="&lt;link rel=preconnect href=https://t.example/&gt;">-->',
  '<form><math><mtext></form><form><mglyph><style></math><iframe srcdoc="&lt;meta name=referrer content=unsafe-url&gt;">',
  '<svg></p><style><a id="</style><iframe srcdoc=x>">',
  '<noscript><p title="</noscript><iframe srcdoc=x>"></noscript>',
  '<textarea></textarea><iframe srcdoc=x></iframe><textarea>',
  '<xmp><iframe srcdoc=x></xmp><iframe srcdoc=y>',
  '<template><iframe srcdoc=x></iframe></template><object data=x>',
  '<p>a<!--><iframe srcdoc=x>--></p>',
  '<svg><iframe srcdoc=x></iframe><embed src=x></svg>',
  '<a href="https://a.org/"><iframe srcdoc=x></iframe></a>',
]

/** An independent list: what must not be in a body as its frame parses it. */
const CHECK = `(html) => {
  const doc = new DOMParser().parseFromString('<!doctype html><html><head></head><body><div>' + html + '</div></body></html>', 'text/html')
  const found = []
  const roots = [doc.body, ...Array.from(doc.querySelectorAll('template'), (template) => template.content)]
  for (const root of roots) {
    for (const element of root.querySelectorAll('*')) {
      const name = element.localName.toLowerCase()
      if (['iframe', 'frame', 'frameset', 'object', 'embed', 'portal', 'fencedframe', 'link', 'meta', 'base', 'script'].includes(name)) found.push(name)
      for (const attribute of ['srcdoc', 'referrerpolicy', 'ping']) if (element.hasAttribute(attribute)) found.push(name + '[' + attribute + ']')
    }
  }
  return found
}`

describe('the reader cleans a body in the browser', () => {
  let browser: Browser
  let page: Page

  before(async () => {
    browser = await launchBrowser()
    page = await browser.newPage()
    await page.setContent('<!doctype html><html><body></body></html>')
    await page.addScriptTag({ content: await bundleUiModule('mail/reader/bodySanitizer.ts', 'readerBody') })
  })

  after(async () => {
    await browser?.close()
  })

  test('what a body keeps and what it loses', async () => {
    const cases = [...KEPT, ...REMOVED]
    const results = await page.evaluate((inputs) => inputs.map((html) => readerBody.cleanBody(html)), cases.map(([, html]) => html))
    cases.forEach(([name, , expected], index) => assert.equal(results[index], expected, name))
  })

  const hostile: Array<[string, string]> = [
    ...[...REMOVED.map(([, html]) => html), ...VECTORS].map((html): [string, string] => [html.slice(0, 60), html]),
    ...loadHostileCorpus(REMOTE).map((body): [string, string] => [body.name, body.body]),
  ]

  test(`no nested document, head element or referrer choice survives (${hostile.length} inputs)`, async () => {
    const found = await page.evaluate(
      ({ inputs, check }) => {
        const inspect = (0, eval)(check) as (html: string) => string[]
        return inputs.flatMap(([name, html]) => inspect(readerBody.cleanBody(html)).map((what) => `${name}: ${what}`))
      },
      { inputs: hostile, check: CHECK },
    )
    assert.deepEqual(found, [])
  })
})
