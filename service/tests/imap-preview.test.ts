// Previews from the start of a message's first text part, as the first sync fetches it: the part
// chosen from the structure, and text decoded whatever the cut (within a base64 quantum, a
// quoted-printable escape or a character), its transfer encoding or its charset.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import type { MessageStructureObject } from 'imapflow'
import { previewPart, previewText, type PreviewPart } from '../imap/parse.ts'

const text = (part: string, fields: Partial<MessageStructureObject> = {}): MessageStructureObject => ({ part, type: 'text/plain', parameters: { charset: 'utf-8' }, encoding: '7bit', ...fields })

test('the part read for the preview: plain text first, HTML next, never an attachment, the whole text without a structure', () => {
  const cases: Array<[string, MessageStructureObject | undefined, Pick<PreviewPart, 'part' | 'html'>]> = [
    ['a single part', { type: 'text/plain', parameters: { charset: 'utf-8' } }, { part: '1', html: false }],
    ['alternative: plain before HTML', { type: 'multipart/alternative', childNodes: [text('1', { type: 'text/html' }), text('2')] }, { part: '2', html: false }],
    ['only HTML', { type: 'multipart/alternative', childNodes: [text('1', { type: 'text/html' })] }, { part: '1', html: true }],
    ['mixed around an alternative', { type: 'multipart/mixed', childNodes: [{ part: '1', type: 'multipart/alternative', childNodes: [text('1.1'), text('1.2', { type: 'text/html' })] }, text('2', { disposition: 'attachment' })] }, { part: '1.1', html: false }],
    ['a text attachment before the body', { type: 'multipart/mixed', childNodes: [text('1', { disposition: 'attachment' }), text('2')] }, { part: '2', html: false }],
    ['nothing but a picture', { type: 'multipart/mixed', childNodes: [{ part: '1', type: 'image/png' }] }, { part: 'TEXT', html: false }],
    ['no structure', undefined, { part: 'TEXT', html: false }],
  ]
  for (const [name, structure, expected] of cases) {
    const found = previewPart(structure)
    assert.deepEqual({ part: found.part, html: found.html }, expected, name)
  }
})

test('the text of a cut part, decoded', () => {
  const part = (fields: Partial<PreviewPart>): PreviewPart => ({ part: '1', html: false, encoding: '7bit', charset: 'utf-8', ...fields })
  const base64 = Buffer.from('Grüße aus Köln, bis bald').toString('base64')
  const cases: Array<[string, Buffer, PreviewPart, string]> = [
    ['base64 cut inside a quantum', Buffer.from(base64.slice(0, 22)), part({ encoding: 'base64' }), 'Grüße aus Kö'],
    ['base64 over lines', Buffer.from(`${base64.slice(0, 12)}\r\n${base64.slice(12)}`), part({ encoding: 'base64' }), 'Grüße aus Köln, bis bald'],
    ['quoted-printable with a soft break, cut inside an escape', Buffer.from('Caf=C3=A9 au =\r\nlait =C3'), part({ encoding: 'quoted-printable' }), 'Café au lait'],
    ['ISO-8859-1', Buffer.from([0x63, 0x61, 0x66, 0xe9]), part({ charset: 'ISO-8859-1' }), 'café'],
    ['an unknown charset read as UTF-8', Buffer.from('still readable'), part({ charset: 'x-no-such-charset' }), 'still readable'],
    ['cut inside a character', Buffer.from('Привет').subarray(0, 11), part({}), 'Приве'],
    ['HTML without its tags and styles', Buffer.from('<html><head><style>p{}</style></head><body><p>Hello&nbsp;<b>there</b></p>'), part({ html: true }), 'Hello there'],
    ['quoted lines left out', Buffer.from('Friday works.\r\n> Shall we meet on Friday?'), part({}), 'Friday works.'],
  ]
  for (const [name, raw, p, expected] of cases) assert.equal(previewText(raw, p), expected, name)
})
