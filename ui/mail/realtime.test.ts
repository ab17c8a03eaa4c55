import { describe, expect, test } from 'vitest'
import { DEFAULT_SETTINGS, type MessageSummary, type Settings } from '../foundation/platform/records'
import { backoffDelay, READY_TIMEOUT_MS, RealtimeChannel, type ChannelEnvironment, type ChannelMail, type ChannelSession } from './realtime'
import type { MailEvent } from './store/events'

class FakeSocket {
  sent: string[] = []
  closed = false
  onopen: (() => void) | null = null
  onmessage: ((message: { data: unknown }) => void) | null = null
  onclose: (() => void) | null = null
  onerror: (() => void) | null = null
  constructor(readonly url: string) {}
  send(text: string): void {
    this.sent.push(text)
  }
  close(): void {
    if (this.closed) return
    this.closed = true
    this.onclose?.()
  }
  open(): void {
    this.onopen?.()
  }
  frame(type: string, data: unknown = {}): void {
    this.onmessage?.({ data: JSON.stringify({ type, data }) })
  }
  text(data: string): void {
    this.onmessage?.({ data })
  }
}

class Clock {
  now = 0
  timers: Array<{ at: number; run: () => void; id: number }> = []
  private next = 1
  set(run: () => void, ms: number): number {
    const id = this.next++
    this.timers.push({ at: this.now + ms, run, id })
    return id
  }
  clear(id: unknown): void {
    this.timers = this.timers.filter((timer) => timer.id !== id)
  }
  /** Runs the next timer; returns the time that passed. */
  step(): number {
    this.timers.sort((a, b) => a.at - b.at)
    const timer = this.timers.shift()
    if (!timer) throw new Error('no timer pending')
    const waited = timer.at - this.now
    this.now = timer.at
    timer.run()
    return waited
  }
}

function message(extra: Partial<MessageSummary> = {}): MessageSummary {
  return {
    id: 'm1',
    accountId: 'a1',
    folderId: 'inbox1',
    threadId: '',
    from: { name: '  Ann Lee ', email: 'ann@example.com' },
    subject: 'Lunch',
    snippet: 'Shall we',
    date: '2026-03-01T10:00:00Z',
    seen: false,
    flagged: false,
    answered: false,
    hasAttachments: false,
    ...extra,
  }
}

function setup(options: { watching?: boolean; settings?: Partial<Settings>; loaded?: boolean } = {}) {
  const clock = new Clock()
  const sockets: FakeSocket[] = []
  const notifications: Array<[string, string, string]> = []
  const log: string[] = []
  let token: string | null = 'tok'
  const events = new EventTarget()
  const doc = new EventTarget() as EventTarget & { visibilityState: string }
  doc.visibilityState = 'visible'
  const mail: ChannelMail & { applied: MailEvent[]; selectedId: string | null; loaded: boolean; offline: boolean; listError: string | null } = {
    applied: [],
    selectedId: null,
    loaded: options.loaded ?? true,
    offline: false,
    listError: null,
    applyEvent(event) {
      this.applied.push(event)
    },
    async loadAccounts() {
      log.push('loadAccounts')
    },
    async reload() {
      log.push('reload')
    },
  }
  const session: ChannelSession & { applied: Partial<Settings>[] } = {
    isAuthenticated: true,
    settings: { ...DEFAULT_SETTINGS, ...options.settings },
    user: { id: 'u1' },
    applied: [],
    applySettings(settings) {
      this.applied.push(settings)
    },
  }
  const env: ChannelEnvironment = {
    token: () => token,
    wsUrl: () => 'ws://service/api/v1/ws',
    createSocket: (url) => {
      const socket = new FakeSocket(url)
      sockets.push(socket)
      return socket as unknown as WebSocket
    },
    notify: (title, body, link) => notifications.push([title, body, link]),
    watching: () => options.watching ?? false,
    setTimer: (run, ms) => clock.set(run, ms),
    clearTimer: (id) => clock.clear(id),
    events,
    document: doc,
  }
  const channel = new RealtimeChannel(mail, session, env)
  const last = () => sockets.at(-1)!
  return {
    channel, clock, sockets, notifications, log, mail, session, events, doc, last,
    signOut: () => {
      token = null
    },
  }
}

describe('connection', () => {
  test('authenticates once per socket with the token held when it opens', () => {
    const { channel, last, sockets } = setup()
    channel.connect()
    channel.connect()
    expect(sockets).toHaveLength(1)
    last().open()
    expect(last().sent).toEqual([JSON.stringify({ type: 'auth', token: 'tok' })])
    expect(last().url).toBe('ws://service/api/v1/ws')
  })

  test('refused connections retry after 1, 2, 4, 8, 16, 30, 30 s; "online" connects at once and restarts at 1 s', () => {
    const { channel, clock, last, events, sockets } = setup()
    channel.connect()
    const waits: number[] = []
    for (let i = 0; i < 7; i++) {
      last().close()
      waits.push(clock.step())
    }
    expect(waits).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000])
    const before = sockets.length
    events.dispatchEvent(new Event('online'))
    expect(sockets.length).toBe(before + 1)
    last().close()
    expect(clock.step()).toBe(1000)
    expect([0, 1, 2, 5, 6, 40].map(backoffDelay)).toEqual([1000, 2000, 4000, 30000, 30000, 30000])
  })

  test('an opening that brings no "ready" is closed and replaced', () => {
    const { channel, clock, sockets } = setup()
    channel.connect()
    sockets[0]!.open()
    expect(clock.step()).toBe(READY_TIMEOUT_MS)
    expect(sockets[0]!.closed).toBe(true)
    clock.step()
    expect(sockets).toHaveLength(2)
  })

  test('"online" replaces a socket that may be dead; its "ready" brings one catch-up', async () => {
    const { channel, events, sockets, log } = setup()
    channel.connect()
    sockets[0]!.open()
    sockets[0]!.frame('ready')
    events.dispatchEvent(new Event('online'))
    expect(sockets[0]!.closed).toBe(true)
    expect(sockets).toHaveLength(2)
    sockets[1]!.open()
    sockets[1]!.frame('ready')
    await Promise.resolve()
    await Promise.resolve()
    expect(log).toEqual(['loadAccounts', 'reload'])
  })

  test('the first "ready" loads nothing; a "ready" after a drop catches up once, accounts first', async () => {
    const { channel, clock, sockets, log } = setup()
    channel.connect()
    sockets[0]!.frame('ready')
    expect(log).toEqual([])
    sockets[0]!.close()
    clock.step()
    sockets[1]!.frame('ready')
    await Promise.resolve()
    await Promise.resolve()
    expect(log).toEqual(['loadAccounts', 'reload'])
  })

  test('a catch-up that fails starts the connection over with a growing wait; one that succeeds ends the backoff', async () => {
    const { channel, clock, sockets, log, mail } = setup()
    const settle = async () => {
      for (let i = 0; i < 5; i++) await Promise.resolve()
    }
    channel.connect()
    sockets[0]!.frame('ready')
    sockets[0]!.close()
    expect(clock.step()).toBe(1000)
    // The service behind the socket fails (a lost folder, an outage): every "ready" brings a
    // catch-up that fails, and each failure waits longer than the one before.
    mail.offline = true
    const waits: number[] = []
    for (let i = 0; i < 6; i++) {
      sockets.at(-1)!.frame('ready')
      await settle()
      expect(sockets.at(-1)!.closed).toBe(true)
      waits.push(clock.step())
    }
    expect(waits).toEqual([2000, 4000, 8000, 16000, 30000, 30000])
    expect(log.filter((entry) => entry === 'reload')).toHaveLength(6)
    mail.offline = false
    const caughtUp = sockets.at(-1)!
    caughtUp.frame('ready')
    await settle()
    expect(caughtUp.closed).toBe(false)
    expect(log.slice(-2)).toEqual(['loadAccounts', 'reload'])
    caughtUp.close()
    expect(clock.step()).toBe(1000)
  })

  test('when nothing could be loaded yet, the first "ready" loads', async () => {
    const { channel, sockets, log } = setup({ loaded: false })
    channel.connect()
    sockets[0]!.frame('ready')
    await Promise.resolve()
    await Promise.resolve()
    expect(log).toEqual(['loadAccounts', 'reload'])
  })

  test('after an offline start, a socket that opens makes the session check its token again', () => {
    const { channel, sockets, session } = setup()
    let resumed = 0
    Object.assign(session, { offlineStart: true, resume: async () => void (resumed += 1) })
    channel.connect()
    sockets[0]!.open()
    expect(resumed).toBe(1)
  })

  test('sign-out closes the socket and nothing reconnects; the page ending stops everything', () => {
    const { channel, clock, sockets, signOut, events } = setup()
    channel.connect()
    signOut()
    channel.disconnect()
    expect(sockets[0]!.closed).toBe(true)
    expect(clock.timers).toEqual([])
    channel.end()
    events.dispatchEvent(new Event('online'))
    expect(sockets).toHaveLength(1)
  })

  test('becoming visible without a socket connects', () => {
    const { channel, sockets, doc, clock } = setup()
    channel.connect()
    sockets[0]!.close()
    clock.timers = []
    doc.dispatchEvent(new Event('visibilitychange'))
    expect(sockets).toHaveLength(2)
  })
})

describe('frames', () => {
  test('settings go to the session, other types to the mail store, text that is not JSON is dropped', () => {
    const { channel, sockets, mail, session } = setup()
    channel.connect()
    sockets[0]!.text('hello')
    sockets[0]!.frame('settings.updated', { threads: false })
    sockets[0]!.frame('folder.read', { ids: ['m1'], folderId: 'f1' })
    sockets[0]!.frame('something.else', {})
    expect(session.applied).toEqual([{ threads: false }])
    expect(mail.applied.map((e) => e.type)).toEqual(['folder.read', 'something.else'])
    expect(sockets[0]!.closed).toBe(false)
  })
})

describe('new-mail notification', () => {
  test.each<[string, Parameters<typeof setup>[0], Partial<MessageSummary>, boolean, boolean, [string, string, string] | null]>([
    ['hidden window, message open', { watching: false }, {}, true, true, ['Ann Lee', 'Lunch', '/mail/inbox1/m1?user=u1']],
    ['watched window, message open', { watching: true }, {}, true, true, null],
    ['watched window, another message open', { watching: true }, {}, true, false, ['Ann Lee', 'Lunch', '/mail/inbox1/m1?user=u1']],
    ['notify false', {}, {}, false, false, null],
    ['muted sender', { settings: { mutedSenders: ['ANN@example.com '] } }, {}, true, false, null],
    ['notifications off', { settings: { notifications: false } }, {}, true, false, null],
    [
      'no subject, snippet or name',
      {},
      { subject: '', snippet: '', from: { name: ' ', email: 'x@example.com' } },
      true,
      false,
      ['x@example.com', 'New message', '/mail/inbox1/m1?user=u1'],
    ],
  ])('%s', (_name, options, fields, notify, selected, expected) => {
    const { channel, sockets, notifications, mail } = setup(options)
    if (selected) mail.selectedId = 'm1'
    channel.connect()
    sockets[0]!.frame('message.new', { message: message(fields), notify })
    expect(mail.applied).toHaveLength(1)
    expect(notifications).toEqual(expected ? [expected] : [])
  })
})
