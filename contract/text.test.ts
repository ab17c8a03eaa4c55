import assert from 'node:assert/strict'
import { test } from 'node:test'
import { htmlToText, snippetOf } from './text.ts'

const cases: [string, { text: string; html: string }, string][] = [
  ['the text when there is one', { text: 'Plain words', html: '<p>Other words</p>' }, 'Plain words'],
  ['the HTML without tags when there is no text', { text: '', html: '<p>Hello <b>there</b></p><p>again</p>' }, 'Hello there again'],
  ['no styles, scripts or head', { text: '', html: '<head><title>T</title></head><style>p{color:red}</style><script>alert(1)</script><p>Body</p>' }, 'Body'],
  ['entities read', { text: '', html: '<p>Tom &amp; Jerry &lt;3 &quot;cheese&quot; &#39;n&#39;&nbsp;more</p>' }, `Tom & Jerry <3 "cheese" 'n' more`],
  ['quoted lines left out, lines joined', { text: 'Yes, agreed.\n> Shall we?\n>> Earlier\nSee you', html: '' }, 'Yes, agreed. See you'],
  ['spaces folded', { text: '  a \t\t b\n\n\nc  ', html: '' }, 'a b c'],
  ['160 characters kept whole', { text: 'x'.repeat(160), html: '' }, 'x'.repeat(160)],
  ['longer cut to 157 and an ellipsis', { text: 'y'.repeat(161), html: '' }, `${'y'.repeat(157)}…`],
  ['nothing from nothing', { text: '', html: '' }, ''],
]
for (const [what, body, snippet] of cases) {
  test(`the preview text: ${what}`, () => {
    assert.equal(snippetOf(body), snippet)
  })
}

test('HTML as text: a tag split over lines and unknown entities stay harmless', () => {
  assert.equal(htmlToText('<a\nhref="x">link</a> &unknown; <br/>end'), 'link &unknown; end')
})
