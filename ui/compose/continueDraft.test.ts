// @vitest-environment happy-dom
import { describe, expect, test } from 'vitest'
import type { Draft, Message } from '@/foundation/platform/records'
import { ServiceError } from '@/foundation/platform/serviceError'
import { continueDraft } from './continueDraft'

const message = {
  id: 'm-1',
  accountId: 'acc-1',
  to: [{ name: '', email: 'a@x.io' }],
  cc: [],
  subject: 'Plan',
  body: { html: '<p>Only <b>HTML</b></p><ul><li>one</li></ul>', text: '  ' },
} as unknown as Message

const draft: Draft = {
  id: 'd-1',
  accountId: 'acc-1',
  mode: 'reply',
  to: [],
  cc: [],
  bcc: [],
  subject: 'Re: x',
  text: 't',
  html: '',
  replyTo: 'm-0',
}

async function run(answer: Promise<Draft>, part: (messageId: string, part: string) => Promise<Blob> = () => Promise.reject(new Error('no parts'))) {
  const composed: unknown[] = []
  const toasts: Array<[string, string]> = []
  await continueDraft(message, {
    api: { draftByMessage: () => answer, part },
    compose: (request) => composed.push(request),
    toast: (text, kind) => toasts.push([text, kind]),
  })
  return { composed, toasts }
}

describe('continue draft', () => {
  test('the saved draft opens with its own mode and mailbox', async () => {
    expect(await run(Promise.resolve(draft))).toEqual({ composed: [{ mode: 'reply', draft, accountId: 'acc-1' }], toasts: [] })
  })

  test('a draft with files opens once they are fetched from its message, each with its name and type', async () => {
    const attachments = [
      { part: '1', filename: 'plan.pdf', contentType: 'application/pdf', size: 3, inline: false, contentId: '' },
      { part: '2', filename: 'фото.png', contentType: 'image/png', size: 2, inline: false, contentId: '' },
    ]
    const asked: string[] = []
    const { composed } = await run(Promise.resolve({ ...draft, attachments }), async (messageId, part) => {
      asked.push(`${messageId}/${part}`)
      return new Blob([part === '1' ? 'pdf' : 'pn'])
    })
    expect(asked).toEqual(['m-1/1', 'm-1/2'])
    const files = (composed[0] as { files: File[] }).files
    expect(await Promise.all(files.map(async (f) => [f.name, f.type, await f.text()]))).toEqual([['plan.pdf', 'application/pdf', 'pdf'], ['фото.png', 'image/png', 'pn']])
  })

  test('a draft whose files cannot be fetched does not open: it would save itself without them', async () => {
    const attachments = [{ part: '1', filename: 'plan.pdf', contentType: 'application/pdf', size: 3, inline: false, contentId: '' }]
    const { composed, toasts } = await run(Promise.resolve({ ...draft, attachments }), () => Promise.reject(new ServiceError('network error', 0, 'network')))
    expect([composed, toasts]).toEqual([[], [['network error', 'error']]])
  })

  test.each([
    ['offline', new ServiceError('network error', 0, 'network'), 'network error'],
    ['a server failure', new ServiceError('Internal error', 500, 'http_error'), 'Internal error'],
  ])('%s: nothing opens (no second copy of the draft), the failure is shown', async (_name, error, text) => {
    expect(await run(Promise.reject(error))).toEqual({ composed: [], toasts: [[text, 'error']] })
  })

  test('a message without a draft record opens as a new message, an HTML-only body kept as text', async () => {
    const { composed } = await run(Promise.reject(new ServiceError('Draft not found', 404, 'not_found')))
    expect(composed).toEqual([
      { mode: 'new', accountId: 'acc-1', to: message.to, cc: [], subject: 'Plan', text: 'Only HTML\n• one' },
    ])
  })
})
