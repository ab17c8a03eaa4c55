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

async function run(answer: Promise<Draft>) {
  const composed: unknown[] = []
  const toasts: Array<[string, string]> = []
  await continueDraft(message, {
    api: { draftByMessage: () => answer },
    compose: (request) => composed.push(request),
    toast: (text, kind) => toasts.push([text, kind]),
  })
  return { composed, toasts }
}

describe('continue draft', () => {
  test('the saved draft opens with its own mode and mailbox', async () => {
    expect(await run(Promise.resolve(draft))).toEqual({ composed: [{ mode: 'reply', draft, accountId: 'acc-1' }], toasts: [] })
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
