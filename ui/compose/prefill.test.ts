// @vitest-environment happy-dom
import { describe, expect, test } from 'vitest'
import type { Draft, Message } from '@/foundation/platform/records'
import { t } from '@/foundation/i18n'
import { formatDateTime } from '@/foundation/useFormat'
import { buildPrefill, draftPayload, forwardSubject, hasContent, replySubject, sendPayload, snapshotOf } from './prefill'

const accounts = [
  { id: 'acc-1', email: 'Me@Work.Example' },
  { id: 'acc-2', email: 'me@home.example' },
]

function message(overrides: Partial<Message> = {}): Message {
  return {
    id: 'm-1',
    accountId: 'acc-1',
    folderId: 'f-1',
    threadId: '',
    from: { name: 'Ann <Lee>', email: 'ann@example.com' },
    to: [{ name: '', email: 'me@work.example' }, { name: 'Bob', email: 'bob@example.com' }],
    cc: [{ name: 'Cy', email: 'CY@example.com' }, { name: 'Ann again', email: 'ANN@example.com' }],
    replyTo: [],
    subject: 'Plans',
    snippet: '',
    date: '2026-03-04T10:05:00Z',
    seen: true,
    flagged: false,
    answered: false,
    hasAttachments: false,
    body: { html: '<p>Hello <b>there</b></p>', text: 'Hello there' },
    attachments: [],
    ...overrides,
  }
}

const B = '<div><br></div>'
const SIG = `${B}<div>-- </div><div>Ann &amp; co</div>`

describe('subjects', () => {
  test.each([
    ['Plans', 'Re: Plans', 'Fwd: Plans'],
    ['RE: Plans', 'RE: Plans', 'Fwd: RE: Plans'],
    ['re:Plans', 're:Plans', 'Fwd: re:Plans'],
    ['FW: Plans', 'Re: FW: Plans', 'FW: Plans'],
    ['fwd: Plans', 'Re: fwd: Plans', 'fwd: Plans'],
    ['Return of the king', 'Re: Return of the king', 'Fwd: Return of the king'],
    ['', 'Re: ', 'Fwd: '],
  ])('%j', (subject, reply, forward) => {
    expect(replySubject(subject)).toBe(reply)
    expect(forwardSubject(subject)).toBe(forward)
  })
})

describe('buildPrefill', () => {
  const header = (m: Message) => `<div>${t('compose.wroteOn', { date: formatDateTime(m.date), name: 'Ann &lt;Lee&gt;' })}</div>`

  test('reply: to the sender, quote after the signature, own account', () => {
    const m = message()
    const prefill = buildPrefill({ mode: 'reply', replyTo: m, accountId: 'acc-1' }, accounts, '  Ann & co \n', t)
    expect(prefill).toMatchObject({ mode: 'reply', accountId: 'acc-1', to: [m.from], cc: [], showCcBcc: false, subject: 'Re: Plans', replyToId: 'm-1', draftId: null })
    expect(prefill.bodyHtml).toBe(`${B}${SIG}${B}${header(m)}<blockquote><p>Hello <b>there</b></p></blockquote>`)
  })

  test('reply without a signature starts with two empty lines, and quotes plain text when the HTML is blank', () => {
    const m = message({ body: { html: '  \n', text: 'line <1>\n> old' } })
    const prefill = buildPrefill({ mode: 'reply', replyTo: m }, accounts, '   ', t)
    expect(prefill.bodyHtml).toBe(`${B}${B}${header(m)}<blockquote><div>line &lt;1&gt;</div><blockquote><div>old</div></blockquote></blockquote>`)
  })

  test('reply goes to the Reply-To list when there is one', () => {
    const replyTo = [{ name: 'List', email: 'list@example.com' }]
    expect(buildPrefill({ mode: 'reply', replyTo: message({ replyTo }) }, accounts, '', t).to).toEqual(replyTo)
  })

  test('reply all: Cc leaves out the own address and To, whatever their case', () => {
    const prefill = buildPrefill({ mode: 'replyAll', replyTo: message(), accountId: 'acc-1' }, accounts, '', t)
    expect(prefill.to).toEqual([{ name: 'Ann <Lee>', email: 'ann@example.com' }])
    expect(prefill.cc).toEqual([
      { name: 'Bob', email: 'bob@example.com' },
      { name: 'Cy', email: 'CY@example.com' },
    ])
    expect(prefill.showCcBcc).toBe(true)
  })

  test('forward: four escaped lines, the body unquoted, no recipients', () => {
    const m = message()
    const prefill = buildPrefill({ mode: 'forward', replyTo: m, accountId: 'acc-2' }, accounts, 'Ann & co', t)
    expect(prefill).toMatchObject({ to: [], cc: [], bcc: [], subject: 'Fwd: Plans', replyToId: null, accountId: 'acc-2' })
    expect(prefill.bodyHtml).toBe(
      `${B}${SIG}${B}` +
        '<div>---------- Forwarded message ----------</div>' +
        '<div>From: Ann &lt;Lee&gt; &lt;ann@example.com&gt;</div>' +
        '<div>To: me@work.example, Bob &lt;bob@example.com&gt;</div>' +
        '<div>Subject: Plans</div>' +
        `${B}<p>Hello <b>there</b></p>`,
    )
  })

  test('new message: the request fields, the text then the signature, the first mailbox', () => {
    const prefill = buildPrefill({ mode: 'new', to: [{ name: '', email: 'x@y.io' }], bcc: [{ name: '', email: 'b@y.io' }], subject: 'Hi', text: 'see https://a.org' }, accounts, 'Ann & co', t)
    expect(prefill).toMatchObject({ mode: 'new', accountId: 'acc-1', ownEmail: 'me@work.example', showCcBcc: true, subject: 'Hi' })
    expect(prefill.bodyHtml).toBe(`<div>see <a href="https://a.org">https://a.org</a></div>${SIG}`)
    expect(buildPrefill({}, [], '', t)).toMatchObject({ accountId: '', bodyHtml: '', to: [], subject: '' })
  })

  const draft: Draft = {
    id: 'd-1',
    accountId: 'acc-2',
    mode: 'reply',
    to: [{ name: '', email: 'ann@example.com' }],
    cc: [],
    bcc: [{ name: '', email: 'b@x.io' }],
    subject: 'Re: Plans',
    html: '<div>draft body</div>',
    text: 'draft body',
    replyTo: 'm-1',
  }

  test('a resumed draft: its own fields, files and mode, no signature, and a reply keeps its answered message', () => {
    const files = [new File(['x'], 'plan.pdf')]
    expect(buildPrefill({ mode: 'new', files }, accounts, '', t).attachments).toEqual([])
    const prefill = buildPrefill({ mode: 'reply', draft, accountId: 'acc-2', files }, accounts, 'Sig', t)
    expect(prefill.attachments).toEqual(files)
    expect(prefill).toMatchObject({ mode: 'reply', draftId: 'd-1', accountId: 'acc-2', showCcBcc: true, bodyHtml: '<div>draft body</div>', replyToId: 'm-1' })
    const payload = draftPayload(prefill, prefill.mode, prefill.replyToId)
    expect(payload.replyTo).toBe('m-1')
    expect(sendPayload(prefill, prefill.mode, prefill.replyToId, 'd-1')).toMatchObject({ replyTo: 'm-1', draftId: 'd-1' })
  })

  test('a resumed draft with a blank HTML body takes its text; a forward draft names no answered message', () => {
    const prefill = buildPrefill({ draft: { ...draft, mode: 'forward', html: ' ', text: 'a\nb' } }, accounts, '', t)
    expect(prefill.bodyHtml).toBe('<div>a</div><div>b</div>')
    expect(prefill.replyToId).toBeNull()
  })
})

describe('payloads and content', () => {
  const content = {
    accountId: 'acc-1',
    to: [{ name: 'A', email: 'a@x.io' }],
    cc: [],
    bcc: [],
    subject: '  Hi ',
    bodyHtml: '<div onclick="x()">Hello</div><div>-- </div><div>Sig</div>',
    attachments: [] as File[],
  }

  // The sanitised HTML itself is checked in the browser: the sanitiser needs a real DOM.
  test('the draft carries the plain-text alternative and the mode; replyTo only for replies', () => {
    const { html, ...rest } = draftPayload(content, 'reply', 'm-9')
    expect(typeof html).toBe('string')
    expect(rest).toEqual({
      accountId: 'acc-1',
      to: [{ name: 'A', email: 'a@x.io' }],
      cc: [],
      bcc: [],
      subject: '  Hi ',
      text: 'Hello\n-- \nSig',
      replyTo: 'm-9',
      mode: 'reply',
    })
    expect(draftPayload(content, 'forward', 'm-9')).not.toHaveProperty('replyTo')
  })

  test('the send payload has no mode and names the draft only when there is one', () => {
    expect(sendPayload(content, 'new', null, null)).not.toHaveProperty('mode')
    expect(sendPayload(content, 'new', null, null)).not.toHaveProperty('draftId')
    expect(sendPayload(content, 'new', null, 'd-3').draftId).toBe('d-3')
  })

  test.each([
    ['empty', { ...content, to: [], subject: ' ', bodyHtml: '<div><br></div>' }, false],
    ['a subject', { ...content, to: [], subject: 'x', bodyHtml: '' }, true],
    ['a body', { ...content, to: [], subject: '', bodyHtml: '<div>x</div>' }, true],
    ['a recipient', { ...content, subject: '', bodyHtml: '' }, true],
    ['only a file', { ...content, to: [], subject: '', bodyHtml: '', attachments: [new File(['x'], 'a.pdf')] }, true],
  ])('has content: %s', (_name, value, expected) => {
    expect(hasContent(value)).toBe(expected)
  })

  test('the snapshot follows every saved field', () => {
    const base = snapshotOf(content)
    const file = new File(['x'], 'a.pdf', { lastModified: 1 })
    const withFile = snapshotOf({ ...content, attachments: [file] })
    for (const change of [{ accountId: 'x' }, { to: [] }, { cc: [{ name: '', email: 'c@x.io' }] }, { subject: 'Hi' }, { bodyHtml: '' }, { attachments: [file] }]) {
      expect(snapshotOf({ ...content, ...change })).not.toBe(base)
    }
    // Another file of the same name is a change too; the same file again is not.
    expect(snapshotOf({ ...content, attachments: [new File(['xy'], 'a.pdf', { lastModified: 1 })] })).not.toBe(withFile)
    expect(snapshotOf({ ...content, attachments: [file] })).toBe(withFile)
  })
})
