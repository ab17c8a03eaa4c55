// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { t } from '@/foundation/i18n'
import type { DraftContent, OutgoingMessage } from '@/foundation/platform/records'
import { ServiceError } from '@/foundation/platform/serviceError'
import { createComposer, type ComposerDeps } from './composer'
import type { Prefill } from './prefill'

interface Deferred<T> {
  promise: Promise<T>
  resolve(value: T): void
  reject(error: unknown): void
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void
  let reject!: (error: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

type Call =
  | { op: 'create'; draft: DraftContent; files: readonly File[]; timeoutMs?: number }
  | { op: 'update'; id: string; draft: DraftContent; files: readonly File[]; timeoutMs?: number }
  | { op: 'delete'; id: string; timeoutMs?: number }
  | { op: 'send'; message: OutgoingMessage; files: readonly File[] }
  | { op: 'message'; id: string }

/** A service whose every answer the test gives by hand, in the order the calls arrive. */
function fakeService() {
  const calls: Call[] = []
  const answers: Array<Deferred<unknown>> = []
  const next = <T>(call: Call): Promise<T> => {
    calls.push(call)
    const answer = deferred<unknown>()
    answers.push(answer)
    return answer.promise as Promise<T>
  }
  const api: ComposerDeps['api'] = {
    createDraft: (draft, files = [], options) => next({ op: 'create', draft, files, timeoutMs: options?.timeoutMs }),
    updateDraft: (id, draft, files = [], options) => next({ op: 'update', id, draft, files, timeoutMs: options?.timeoutMs }),
    deleteDraft: (id, options) => next({ op: 'delete', id, timeoutMs: options?.timeoutMs }),
    send: (message, files = []) => next({ op: 'send', message, files }),
    message: (id) => next({ op: 'message', id }),
  }
  return { api, calls, answers }
}

const prefill = (overrides: Partial<Prefill> = {}): Prefill => ({
  mode: 'new',
  accountId: 'acc-1',
  ownEmail: 'me@x.io',
  to: [],
  cc: [],
  bcc: [],
  showCcBcc: false,
  subject: '',
  bodyHtml: '',
  draftId: null,
  replyToId: null,
  attachments: [],
  ...overrides,
})

async function flush(): Promise<void> {
  for (let i = 0; i < 10; i += 1) await Promise.resolve()
}

function setup(options: { typed?: string[]; confirm?: boolean[] } = {}) {
  const service = fakeService()
  const toasts: Array<[string, string]> = []
  const confirms: string[] = []
  const answers = [...(options.confirm ?? [])]
  let open = true
  const composer = createComposer({
    api: service.api,
    t,
    toast: (text, kind) => toasts.push([text, kind]),
    confirm: async (title) => {
      confirms.push(title)
      return answers.shift() ?? false
    },
    isOpen: () => open,
    closeDialog: () => {
      open = false
    },
    commitTyped: () => options.typed ?? [],
    draftTimeoutMs: 15_000,
  })
  return { composer, state: composer.state, ...service, toasts, confirms, isOpen: () => open }
}

beforeEach(() => {
  vi.useFakeTimers()
})

afterEach(() => {
  vi.useRealTimers()
})

describe('automatic draft saving', () => {
  test('one request per pause in typing: create, then update the same draft', async () => {
    const { composer, state, calls, answers } = setup()
    composer.open(prefill())
    for (const subject of ['H', 'He', 'Hel', 'Hello']) {
      state.subject = subject
      vi.advanceTimersByTime(1500)
    }
    expect(calls).toEqual([])
    vi.advanceTimersByTime(500)
    expect(calls.map((call) => call.op)).toEqual(['create'])
    expect(state.draftState).toBe('saving')
    answers[0]!.resolve({ id: 'd-1' })
    await flush()
    expect([state.draftId, state.draftState]).toEqual(['d-1', 'saved'])

    state.to = [{ name: '', email: 'a@x.io' }]
    state.to.push({ name: '', email: 'b@x.io' })
    vi.advanceTimersByTime(2000)
    expect(calls.map((call) => call.op)).toEqual(['create', 'update'])
    expect(calls[1]).toMatchObject({ id: 'd-1', timeoutMs: 15_000, draft: { subject: 'Hello', to: [{ email: 'a@x.io' }, { email: 'b@x.io' }] } })
    composer.dispose()
  })

  test('an opened message left untouched, or changed back, costs no request', async () => {
    const { composer, state, calls } = setup()
    composer.open(prefill({ subject: 'Re: x', to: [{ name: '', email: 'a@x.io' }], mode: 'reply', replyToId: 'm-1' }))
    vi.advanceTimersByTime(10_000)
    state.subject = 'Re: xy'
    state.subject = 'Re: x'
    vi.advanceTimersByTime(10_000)
    await composer.close()
    expect(calls).toEqual([])
    composer.dispose()
  })

  test('edits made while a save runs are saved next time, not lost', async () => {
    const { composer, state, calls, answers } = setup()
    composer.open(prefill())
    state.subject = 'one'
    vi.advanceTimersByTime(2000)
    state.subject = 'two'
    answers[0]!.resolve({ id: 'd-1' })
    await flush()
    vi.advanceTimersByTime(2000)
    await flush()
    expect(calls.map((call) => [call.op, 'draft' in call ? call.draft.subject : ''])).toEqual([
      ['create', 'one'],
      ['update', 'two'],
    ])
    composer.dispose()
  })

  test('a draft deleted elsewhere is created anew with what was typed', async () => {
    const { composer, state, calls, answers } = setup()
    composer.open(prefill({ draftId: 'gone', subject: 'kept' }))
    state.subject = 'kept and more'
    vi.advanceTimersByTime(2000)
    answers[0]!.reject(new ServiceError('Draft not found', 404, 'not_found'))
    await flush()
    expect(calls.map((call) => call.op)).toEqual(['update', 'create'])
    answers[1]!.resolve({ id: 'd-new' })
    await flush()
    expect([state.draftId, state.error]).toEqual(['d-new', ''])
    composer.dispose()
  })
})

describe('closing', () => {
  test('a failed save keeps the dialog open; the next close saves again and closes once it succeeds', async () => {
    const { composer, state, answers, calls, confirms, isOpen } = setup()
    composer.open(prefill())
    state.subject = 'offline'
    const closing = composer.close()
    expect(state.closing).toBe(true)
    answers[0]!.reject(new ServiceError('The server did not respond in time', 0, 'timeout'))
    await closing
    expect([isOpen(), state.error, state.closing]).toEqual([true, t('compose.draftSaveError'), false])
    expect(calls[0]).toMatchObject({ op: 'create', timeoutMs: 15_000 })

    const again = composer.close()
    await flush()
    expect(calls[1]).toMatchObject({ op: 'create', draft: { subject: 'offline' } })
    answers[1]!.resolve({ id: 'd-1' })
    await again
    expect([isOpen(), state.error, state.draftId, confirms]).toEqual([false, '', 'd-1', []])
    composer.dispose()
  })

  test.each([
    ['closes without the changes', true, false],
    ['stays open with the error', false, true],
  ])('a save that fails again on the next close asks; the answer %s', async (_name, answer, staysOpen) => {
    const { composer, state, answers, calls, confirms, isOpen } = setup({ confirm: [answer] })
    composer.open(prefill())
    state.subject = 'offline'
    const closing = composer.close()
    answers[0]!.reject(new ServiceError('Network error', 0, 'network'))
    await closing
    const again = composer.close()
    await flush()
    expect(calls).toHaveLength(2)
    answers[1]!.reject(new ServiceError('Network error', 0, 'network'))
    await again
    expect(confirms).toEqual([t('compose.closeUnsaved')])
    expect([isOpen(), state.error, state.closing]).toEqual([staysOpen, t('compose.draftSaveError'), false])
    composer.dispose()
  })

  test('a draft keeps its files: adding or removing one saves it with the files, closing saves it without asking', async () => {
    const { composer, state, calls, answers, confirms, isOpen } = setup()
    composer.open(prefill({ subject: 'Plan' }))
    const report = new File(['x'], 'report.pdf')
    const photo = new File(['yy'], 'photo.png')
    composer.addAttachments([report, photo])
    vi.advanceTimersByTime(2000)
    expect(calls.map((c) => (c.op === 'create' ? c.files : null))).toEqual([[report, photo]])
    answers[0]!.resolve({ id: 'd-1' })
    await flush()
    composer.removeAttachment(0)
    const closing = composer.close()
    await flush()
    expect(calls[1]).toMatchObject({ op: 'update', id: 'd-1', files: [photo] })
    answers[1]!.resolve({ id: 'd-1' })
    await closing
    expect([isOpen(), confirms, state.draftState]).toEqual([false, [], 'saved'])
    composer.dispose()
  })

  test('a resumed draft opens with its files and saves nothing until something changes', async () => {
    const { composer, state, calls } = setup()
    const files = [new File(['x'], 'plan.pdf')]
    composer.open(prefill({ draftId: 'd-7', subject: 'Plan', attachments: files }))
    expect(state.attachments).toEqual(files)
    vi.advanceTimersByTime(5000)
    await composer.close()
    expect(calls).toEqual([])
    composer.dispose()
  })

  test('discard of a never-saved message closes without a toast; of a saved draft deletes it with one', async () => {
    const first = setup()
    first.composer.open(prefill())
    await first.composer.discard()
    expect([first.isOpen(), first.toasts, first.calls]).toEqual([false, [], []])

    const second = setup()
    second.composer.open(prefill({ draftId: 'd-7' }))
    const discarding = second.composer.discard()
    await flush()
    second.answers[0]!.resolve(undefined)
    await discarding
    expect(second.calls).toEqual([{ op: 'delete', id: 'd-7', timeoutMs: 15_000 }])
    expect(second.toasts).toEqual([[t('compose.draftDeleted'), 'info']])
    expect(second.isOpen()).toBe(false)
  })

  test('a discard that fails offline stays open; the second asks and closes', async () => {
    const { composer, state, answers, isOpen } = setup({ confirm: [true] })
    composer.open(prefill({ draftId: 'd-7' }))
    const first = composer.discard()
    await flush()
    answers[0]!.reject(new ServiceError('network error', 0, 'network'))
    await first
    expect([isOpen(), state.error, state.draftId]).toEqual([true, t('compose.draftSaveError'), 'd-7'])
    const second = composer.discard()
    await flush()
    answers[1]!.reject(new ServiceError('network error', 0, 'network'))
    await second
    expect(isOpen()).toBe(false)
  })
})

describe('queued saves and send or discard', () => {
  test('send waits for the running save, names its draft, and the save queued behind it never runs', async () => {
    const { composer, state, calls, answers } = setup()
    composer.open(prefill({ to: [{ name: '', email: 'a@x.io' }] }))
    state.subject = 'first'
    vi.advanceTimersByTime(2000) // save 1 runs
    state.subject = 'second'
    vi.advanceTimersByTime(2000) // save 2 waits behind it
    const sending = composer.send()
    expect(state.sending).toBe(true)
    answers[0]!.resolve({ id: 'd-1' })
    await flush()
    expect(calls.map((call) => call.op)).toEqual(['create', 'send'])
    expect(calls[1]).toMatchObject({ op: 'send', message: { draftId: 'd-1', subject: 'second' } })
    expect(calls[1]).not.toHaveProperty('message.mode')
    answers[1]!.resolve(undefined)
    await sending
    vi.advanceTimersByTime(10_000)
    await flush()
    expect(calls.map((call) => call.op)).toEqual(['create', 'send'])
  })

  test('discard deletes the draft a running save creates, and the queued save does not recreate it', async () => {
    const { composer, state, calls, answers, isOpen } = setup()
    composer.open(prefill())
    state.subject = 'first'
    vi.advanceTimersByTime(2000)
    state.subject = 'second'
    vi.advanceTimersByTime(2000)
    const discarding = composer.discard()
    answers[0]!.resolve({ id: 'd-1' })
    await flush()
    expect(calls.map((call) => call.op)).toEqual(['create', 'delete'])
    answers[1]!.resolve(undefined)
    await discarding
    vi.advanceTimersByTime(10_000)
    await flush()
    expect(calls.map((call) => call.op)).toEqual(['create', 'delete'])
    expect(isOpen()).toBe(false)
  })

  test('changes while sending start no save', async () => {
    const { composer, state, calls, answers } = setup()
    composer.open(prefill({ to: [{ name: '', email: 'a@x.io' }] }))
    const sending = composer.send()
    await flush()
    state.subject = 'late'
    vi.advanceTimersByTime(5000)
    expect(calls.map((call) => call.op)).toEqual(['send'])
    answers[0]!.reject(new ServiceError('refused', 502, 'send_failed'))
    await sending
  })
})

describe('sending', () => {
  test.each([
    ['a refusal the catalogue knows', new ServiceError('550 mailbox unavailable', 502, 'send_failed'), "Couldn't send: 550 mailbox unavailable"],
    ['an invalid address', new ServiceError('bad@', 400, 'invalid_recipient'), 'Invalid address: bad@'],
    ['a code the catalogue does not know', new ServiceError('Too big', 413, 'payload_too_large'), 'Too big'],
    ['a time-out', new ServiceError('The server did not respond in time', 0, 'timeout'), 'The server did not respond in time'],
  ])('%s keeps the dialog with everything typed', async (_name, error, text) => {
    const { composer, state, answers, isOpen } = setup()
    composer.open(prefill({ to: [{ name: '', email: 'a@x.io' }], subject: 'S', bodyHtml: '<div>B</div>' }))
    composer.addAttachments([new File(['x'], 'a.txt')])
    const sending = composer.send()
    await flush()
    answers[0]!.reject(error)
    await sending
    expect([isOpen(), state.error, state.sending, state.subject, state.bodyHtml, state.attachments.length]).toEqual([true, text, false, 'S', '<div>B</div>', 1])
  })

  test('no recipient in any row: an error and no request', async () => {
    const { composer, state, calls } = setup()
    composer.open(prefill({ subject: 'x' }))
    await composer.send()
    expect([state.error, calls.length]).toEqual([t('compose.errors.no_recipients'), 0])
  })

  test('text left in a recipient row that holds no address stops the send', async () => {
    const { composer, state, calls } = setup({ typed: ['  bob@', ''] })
    composer.open(prefill({ to: [{ name: '', email: 'a@x.io' }] }))
    await composer.send()
    expect([state.error, calls.length]).toEqual(['Invalid address: bob@', 0])
  })

  test('success: files and payload go out, the draft is forgotten, a toast, the dialog closes', async () => {
    const { composer, calls, answers, toasts, isOpen, state } = setup()
    composer.open(prefill({ mode: 'reply', replyToId: 'm-1', draftId: 'd-2', to: [{ name: '', email: 'a@x.io' }] }))
    const file = new File(['x'], 'a.txt')
    composer.addAttachments([file])
    const sending = composer.send()
    await flush()
    answers[0]!.resolve(undefined)
    await sending
    expect(calls[0]).toMatchObject({ op: 'send', message: { replyTo: 'm-1', draftId: 'd-2' }, files: [file] })
    expect([state.draftId, toasts, isOpen()]).toEqual([null, [[t('compose.sent'), 'success']], false])
  })

  type Answer = 'sent' | { notFound: string } | { lookup: 'found' | 'not found' }
  test.each<[string, Partial<Prefill>, Answer[], Array<Array<'replyTo' | 'draftId'>>]>([
    ['the reply names the draft: the reply keeps its thread', { mode: 'reply' }, [{ notFound: 'Draft not found' }, 'sent'], [['replyTo', 'draftId'], ['replyTo']]],
    ['the reply names the answered message: the draft is still consumed', { mode: 'reply' }, [{ notFound: 'Message not found' }, 'sent'], [['replyTo', 'draftId'], ['draftId']]],
    ['an unclear reply, the answered message is gone', { mode: 'reply' }, [{ notFound: 'Not found' }, { lookup: 'not found' }, 'sent'], [['replyTo', 'draftId'], ['draftId']]],
    ['an unclear reply, the answered message is there', { mode: 'reply' }, [{ notFound: 'Not found' }, { lookup: 'found' }, 'sent'], [['replyTo', 'draftId'], ['replyTo']]],
    ['both gone, one after the other', { mode: 'reply' }, [{ notFound: 'Message not found' }, { notFound: 'Not found' }, 'sent'], [['replyTo', 'draftId'], ['draftId'], []]],
    ['a forward carries only its draft', { mode: 'forward' }, [{ notFound: 'Not found' }, 'sent'], [['draftId'], []]],
  ])('a vanished reference (%s): the message still goes out without just that one', async (_name, overrides, replies, sent) => {
    const { composer, calls, answers, isOpen } = setup()
    composer.open(prefill({ replyToId: 'm-1', draftId: 'd-1', to: [{ name: '', email: 'a@x.io' }], ...overrides }))
    const sending = composer.send()
    for (const [index, reply] of replies.entries()) {
      await flush()
      if (reply === 'sent') answers[index]!.resolve(undefined)
      else if ('notFound' in reply) answers[index]!.reject(new ServiceError(reply.notFound, 404, 'not_found'))
      else if (reply.lookup === 'found') answers[index]!.resolve({ id: 'm-1' })
      else answers[index]!.reject(new ServiceError('Message not found', 404, 'not_found'))
    }
    await sending
    const sends = calls.flatMap((call) => (call.op === 'send' ? [call.message] : []))
    expect(sends.map((message) => (['replyTo', 'draftId'] as const).filter((key) => key in message))).toEqual(sent)
    expect(calls.filter((call) => call.op === 'message')).toEqual(replies.some((reply) => typeof reply === 'object' && 'lookup' in reply) ? [{ op: 'message', id: 'm-1' }] : [])
    expect(isOpen()).toBe(false)
  })

  test('a "not found" about neither reference, or a failed lookup, shows the refusal', async () => {
    const { composer, state, answers, isOpen } = setup()
    composer.open(prefill({ mode: 'reply', replyToId: 'm-1', draftId: 'd-1', to: [{ name: '', email: 'a@x.io' }] }))
    const sending = composer.send()
    await flush()
    answers[0]!.reject(new ServiceError('Not found', 404, 'not_found'))
    await flush()
    answers[1]!.reject(new ServiceError('Network error', 0, 'network'))
    await sending
    expect([isOpen(), state.error, state.draftId]).toEqual([true, 'Not found', 'd-1'])

    const { composer: plain, state: plainState, answers: plainAnswers, calls } = setup()
    plain.open(prefill({ to: [{ name: '', email: 'a@x.io' }] }))
    const plainSending = plain.send()
    await flush()
    plainAnswers[0]!.reject(new ServiceError('Mailbox not found', 404, 'not_found'))
    await plainSending
    expect([calls.length, plainState.error]).toEqual([1, 'Mailbox not found'])
  })
})
