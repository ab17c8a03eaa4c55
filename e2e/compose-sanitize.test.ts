// The composer's HTML sanitiser in a real browser: the allow-list's observable results, and hostile
// markup from which nothing executable or fetched from elsewhere may survive.
import assert from 'node:assert/strict'
import { existsSync, readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import type { Browser, Page } from 'playwright-core'
import { launchBrowser } from './support/browser.ts'
import { bundleUiModule } from './support/bundle.ts'
import { repoRoot } from './support/service.ts'

interface Sanitiser {
  sanitizeHtml(html: string): string
  inertProblems(html: string): string[]
}

declare const composeText: Sanitiser

const EXAMPLES: Array<[string, string, string]> = [
  ['a script goes with its text', '<p>a</p><script>alert("x")</script><p>b</p>', '<p>a</p><p>b</p>'],
  ['FONT is unwrapped, its text kept', '<font color="red">red <b>bold</b></font>', 'red <b>bold</b>'],
  ['onclick is removed', '<div onclick="steal()">x</div>', '<div>x</div>'],
  ['style, class and id are removed', '<p style="color:red" class="c" id="i">x</p>', '<p>x</p>'],
  ['a javascript link loses its target', '<a href="javascript:alert(1)">x</a>', '<a>x</a>'],
  ['a data link loses its target', '<a href="data:text/html,hi">x</a>', '<a>x</a>'],
  ['an ftp link loses its target', '<a href="ftp://example.com/f">x</a>', '<a>x</a>'],
  [
    'web and mail links stay, other attributes go',
    '<a href="https://a.org/" target="_blank">a</a><a href="mailto:b@c.d">b</a>',
    '<a href="https://a.org/">a</a><a href="mailto:b@c.d">b</a>',
  ],
  ['a link whose target starts with a control character', '<a href="&#1;https://a.org">x</a>', '<a>x</a>'],
  ['a cid: image stays', '<img src="cid:logo@x" alt="Logo" width="1">', '<img src="cid:logo@x" alt="Logo">'],
  ['a base64 PNG stays', '<img src="data:image/png;base64,iVBORw0KGgo=">', '<img src="data:image/png;base64,iVBORw0KGgo=">'],
  ['an SVG data image loses its source', '<img src="data:image/svg+xml;base64,PHN2Zz4=" alt="a">', '<img alt="a">'],
  ['a relative image source goes', '<img src="/track.gif">', '<img>'],
  [
    'removed elements lose their content',
    '<style>p{}</style><iframe>f</iframe><textarea>t</textarea><select><option>o</option></select><button>b</button>z',
    'z',
  ],
  ['comments stay where they are', '<p>a<!-- note -->b</p>', '<p>a<!-- note -->b</p>'],
  [
    'a table keeps its structure',
    '<table><tbody><tr><td>1</td><th>2</th></tr></tbody></table>',
    '<table><tbody><tr><td>1</td><th>2</th></tr></tbody></table>',
  ],
  ['unknown wrappers go, their content stays', '<center><section><article>t</article></section></center>', 't'],
]

// From public XSS cheat sheets and mail tracking tricks.
const VECTORS = [
  '<img src=x onerror=alert(1)>',
  '<svg onload=alert(1)><circle r="1"/></svg>',
  '<svg><a xlink:href="javascript:alert(1)"><text>x</text></a></svg>',
  '<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>',
  '<noscript><p title="</noscript><img src=x onerror=alert(1)>"></noscript>',
  '<a href="jav&#x09;ascript:alert(1)">x</a>',
  '<a href=" javascript:alert(1)">x</a>',
  '<a href="&#106;avascript:alert(1)">x</a>',
  '<iframe srcdoc="<script>alert(1)</script>"></iframe>',
  '<object data="https://evil.example/x.swf"></object><embed src="https://evil.example/x">',
  '<link rel="stylesheet" href="https://evil.example/s.css"><meta http-equiv="refresh" content="0;url=https://evil.example">',
  '<base href="https://evil.example/"><a href="x">relative</a>',
  '<style>@import url(https://evil.example/track.css);</style>',
  '<div style="background:url(https://evil.example/p.gif)">x</div>',
  '<table background="https://evil.example/p.gif"><tr><td background="https://evil.example/q.gif">x</td></tr></table>',
  '<video poster="https://evil.example/p.jpg"><source src="https://evil.example/v.mp4"></video>',
  '<audio src="https://evil.example/a.mp3"></audio>',
  '<input type="image" src="https://evil.example/p.gif"><button formaction="https://evil.example">b</button>',
  '<img srcset="https://evil.example/p.gif 1x" src="cid:a">',
  '<form action="https://evil.example/steal"><p>login</p></form>',
  '<template><img src=x onerror=alert(1)></template>',
  '<p>a<!--><img src=x onerror=alert(1)>--></p>',
  '<img src="data:image/svg+xml;base64,PHN2ZyBvbmxvYWQ9YWxlcnQoMSk+">',
  '<div id="x" name="y" data-x="1" aria-label="l">clobber</div>',
  '<a href="https://a.org" ping="https://evil.example/ping">ping</a>',
  '<xmp><img src=x onerror=alert(1)></xmp><plaintext><script>alert(1)</script>',
  '<details open ontoggle=alert(1)>x</details><marquee onstart=alert(1)>m</marquee>',
  '<body onload=alert(1) background="https://evil.example/b.gif">b</body>',
  '<form><math><mtext></form><form><mglyph><style></math><img src onerror=alert(1)>',
  '<svg></p><style><a id="</style><img src=1 onerror=alert(1)>">',
]

/** The hostile mail corpus of the reader's tests, when present: every file of it is a body. */
function corpus(): Array<[string, string]> {
  const dir = join(repoRoot, 'e2e', 'fixtures', 'hostile-mail')
  if (!existsSync(dir)) return []
  return readdirSync(dir)
    .filter((name) => /\.(html?|eml|txt)$/i.test(name))
    .sort()
    .map((name) => [name, readFileSync(join(dir, name), 'utf8')])
}

describe('composer sanitiser in the browser', () => {
  let browser: Browser
  let page: Page

  before(async () => {
    browser = await launchBrowser()
    page = await browser.newPage()
    await page.setContent('<!doctype html><html><body></body></html>')
    await page.addScriptTag({ content: await bundleUiModule('compose/sanitizeProbe.ts', 'composeText') })
  })

  after(async () => {
    await browser?.close()
  })

  test('the allow-list examples', async () => {
    const results = await page.evaluate(
      (inputs) => inputs.map((html) => composeText.sanitizeHtml(html)),
      EXAMPLES.map(([, html]) => html),
    )
    EXAMPLES.forEach(([name, , expected], index) => assert.equal(results[index], expected, name))
  })

  const hostile: Array<[string, string]> = [...VECTORS.map((html): [string, string] => [html, html]), ...corpus()]

  test(`hostile markup leaves nothing executable or remote-fetching (${hostile.length} inputs)`, async () => {
    const dialogs: string[] = []
    const requests: string[] = []
    const onDialog = (dialog: { message(): string; dismiss(): Promise<void> }) => {
      dialogs.push(dialog.message())
      void dialog.dismiss()
    }
    const onRequest = (request: { url(): string }) => {
      if (/^(?:https?|wss?|ftp):/i.test(request.url())) requests.push(request.url())
    }
    page.on('dialog', onDialog)
    page.on('request', onRequest)
    const { failures, images } = await page.evaluate(async (inputs) => {
      const found: string[] = []
      // Web images are allowed to stay (the reader and the editor hold them back until allowed).
      const kept: string[] = []
      for (const [name, html] of inputs) {
        const clean = composeText.sanitizeHtml(html)
        for (const problem of composeText.inertProblems(clean)) found.push(`${name.slice(0, 60)}: ${problem}`)
        const parsed = new DOMParser().parseFromString(clean, 'text/html')
        parsed.querySelectorAll('img[src]').forEach((image) => kept.push((image as HTMLImageElement).src))
        // Live in the page as the editor would hold it: no handler may fire.
        const holder = document.createElement('div')
        holder.innerHTML = clean
        document.body.append(holder)
        await new Promise((resolve) => requestAnimationFrame(() => resolve(null)))
        holder.remove()
      }
      return { failures: found, images: kept }
    }, hostile)
    page.off('dialog', onDialog)
    page.off('request', onRequest)
    assert.deepEqual(failures, [])
    assert.deepEqual(dialogs, [], 'no script ran')
    assert.deepEqual(
      requests.filter((url) => !images.includes(url)),
      [],
      'nothing but allowed images was fetched',
    )
  })
})
