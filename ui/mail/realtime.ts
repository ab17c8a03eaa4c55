// The realtime channel: one WebSocket to the service while the mail workspace is on screen. It hands
// each announced change to the mail store (settings to the session store), raises a notification for
// new mail the user is not looking at, reconnects with a backoff of 1, 2, 4, 8, 16 and then 30 seconds,
// and catches up with a full reload after every reconnection.
import { getCurrentInstance, onBeforeUnmount, watch, type WatchStopHandle } from 'vue'
import { messageLink } from '../foundation/appLinks'
import { shouldNotify, useAuthStore } from '../foundation/auth'
import { t } from '../foundation/i18n'
import { showNotification } from '../foundation/platform/notifications'
import type { MessageSummary, Settings } from '../foundation/platform/records'
import { api } from '../foundation/platform/serviceClient'
import { webPushEnabled } from '../foundation/webPush'
import { useMailStore } from './store/mail'
import type { MailEvent } from './store/events'

export const MAX_BACKOFF_MS = 30_000
/** An opening that brings no "ready" in this time is a dead connection: it is replaced. */
export const READY_TIMEOUT_MS = 15_000

export function backoffDelay(attempts: number): number {
  return Math.min(MAX_BACKOFF_MS, 1000 * 2 ** Math.min(attempts, 5))
}

export interface ChannelMail {
  readonly selectedId: string | null
  readonly loaded: boolean
  readonly offline: boolean
  readonly listError: string | null
  applyEvent(event: MailEvent): void
  loadAccounts(): Promise<void>
  reload(): Promise<void>
}

export interface ChannelSession {
  readonly isAuthenticated: boolean
  /** Signed in with a token the service could not check yet (it was out of reach at start). */
  readonly offlineStart?: boolean
  resume?(): Promise<void>
  readonly settings: Settings
  readonly user: { id: string } | null
  applySettings(settings: Partial<Settings>): void
}

export interface ChannelEnvironment {
  token(): string | null
  wsUrl(): string
  createSocket(url: string): WebSocket
  notify(title: string, body: string, link: string): void
  /** The user is looking at the window: the page is visible and the window has focus. */
  watching(): boolean
  setTimer(run: () => void, ms: number): unknown
  clearTimer(timer: unknown): void
  events: EventTarget | null
  document: EventTarget | null
}

export class RealtimeChannel {
  private socket: WebSocket | null = null
  private disposed = false
  private attempts = 0
  private retryTimer: unknown = null
  private readyTimer: unknown = null
  private seenReady = false
  /** The current socket has said "ready". */
  private live = false
  private readonly onOnline = () => this.online()
  private readonly onVisibility = () => {
    if (!isHidden(this.env.document) && !this.socket) this.connect()
  }

  constructor(
    private readonly mail: ChannelMail,
    private readonly session: ChannelSession,
    private readonly env: ChannelEnvironment,
  ) {
    env.events?.addEventListener('online', this.onOnline)
    env.document?.addEventListener('visibilitychange', this.onVisibility)
  }

  /** Test and diagnostics view of the channel. */
  get state(): { connected: boolean; live: boolean; attempts: number; waiting: boolean } {
    return { connected: this.socket !== null, live: this.live, attempts: this.attempts, waiting: this.retryTimer !== null }
  }

  connect(): void {
    if (this.disposed || this.socket || this.env.token() === null) return
    let socket: WebSocket
    try {
      socket = this.env.createSocket(this.env.wsUrl())
    } catch {
      this.scheduleReconnect()
      return
    }
    this.socket = socket
    this.live = false
    this.startReadyTimer(socket)
    socket.onopen = () => {
      const token = this.env.token()
      if (token !== null) socket.send(JSON.stringify({ type: 'auth', token }))
      // The service answers again: the start-up check that could not run can now.
      if (this.session.offlineStart) void this.session.resume?.()
    }
    socket.onmessage = (message) => this.receive(socket, message.data)
    socket.onclose = () => this.closed(socket)
    socket.onerror = () => socket.close()
  }

  disconnect(): void {
    this.cancel('retry')
    this.cancel('ready')
    const socket = this.socket
    this.socket = null
    this.live = false
    socket?.close()
  }

  end(): void {
    this.disposed = true
    this.disconnect()
    this.env.events?.removeEventListener('online', this.onOnline)
    this.env.document?.removeEventListener('visibilitychange', this.onVisibility)
  }

  private cancel(which: 'retry' | 'ready'): void {
    const timer = which === 'retry' ? this.retryTimer : this.readyTimer
    if (timer !== null) this.env.clearTimer(timer)
    if (which === 'retry') this.retryTimer = null
    else this.readyTimer = null
  }

  private startReadyTimer(socket: WebSocket): void {
    this.cancel('ready')
    this.readyTimer = this.env.setTimer(() => {
      this.readyTimer = null
      if (this.socket === socket) socket.close()
    }, READY_TIMEOUT_MS)
  }

  private closed(socket: WebSocket): void {
    if (this.socket === socket) {
      this.socket = null
      this.live = false
      this.cancel('ready')
    }
    this.scheduleReconnect()
  }

  private scheduleReconnect(): void {
    if (this.disposed || this.env.token() === null) return
    this.cancel('retry')
    const wait = backoffDelay(this.attempts)
    this.attempts += 1
    this.retryTimer = this.env.setTimer(() => {
      this.retryTimer = null
      this.connect()
    }, wait)
  }

  // A connection that may be dead (the network came back, the machine woke up) is replaced at once;
  // the new connection's "ready" brings the catch-up.
  private online(): void {
    this.attempts = 0
    if (this.disposed || this.env.token() === null) return
    const old = this.socket
    if (old) {
      this.socket = null
      old.onclose = null
      old.onerror = null
      old.onmessage = null
      old.close()
    }
    this.cancel('retry')
    this.connect()
    this.retryFailedLoad()
  }

  /** Nothing could be loaded yet: the service being back is the moment to try again. */
  private retryFailedLoad(): boolean {
    if (this.mail.loaded && this.mail.listError === null) return false
    void this.catchUp()
    return true
  }

  /** Resolves to whether the store is current again. */
  private async catchUp(): Promise<boolean> {
    let accounts = true
    try {
      await this.mail.loadAccounts()
    } catch {
      // Nothing to show yet; the list reports its own failure below.
      accounts = false
    }
    await this.mail.reload()
    return accounts && !this.mail.offline && this.mail.listError === null
  }

  // Changes were missed while the connection was down. When the catch-up fails too, the connection
  // is started over, so the backoff brings another "ready" and another catch-up. Only a catch-up
  // that brought the store up to date ends the backoff: a "ready" alone proves the socket, not the
  // service behind it, and restarting at one second would reload every second while the fault lasts.
  private async reconnected(socket: WebSocket): Promise<void> {
    if (await this.catchUp()) {
      this.attempts = 0
      return
    }
    if (this.socket === socket) socket.close()
  }

  private receive(socket: WebSocket, data: unknown): void {
    if (this.socket !== socket || typeof data !== 'string') return
    let frame: unknown
    try {
      frame = JSON.parse(data)
    } catch {
      return
    }
    if (typeof frame !== 'object' || frame === null || typeof (frame as { type?: unknown }).type !== 'string') return
    const event = frame as MailEvent
    if (event.type === 'ready') {
      this.live = true
      this.cancel('ready')
      const reconnection = this.seenReady
      this.seenReady = true
      if (reconnection) void this.reconnected(socket)
      else {
        this.attempts = 0
        this.retryFailedLoad()
      }
      return
    }
    if (event.type === 'settings.updated') {
      if (typeof event.data === 'object' && event.data !== null) this.session.applySettings(event.data as Partial<Settings>)
      return
    }
    this.mail.applyEvent(event)
    if (event.type === 'message.new') this.notifyNewMail(event.data)
  }

  private notifyNewMail(data: unknown): void {
    const payload = data as { message?: MessageSummary; notify?: unknown } | null
    const message = payload?.message
    if (!message || payload?.notify !== true || typeof message.id !== 'string') return
    const from = message.from ?? { name: '', email: '' }
    if (!shouldNotify(this.session.settings, from.email ?? '')) return
    if (this.env.watching() && this.mail.selectedId === message.id) return
    const fallback = t('notify.newMail')
    const title = (from.name ?? '').trim() || (from.email ?? '').trim() || fallback
    const body = message.subject || message.snippet || fallback
    this.env.notify(title, body, messageLink(message, this.session.user?.id ?? null))
  }
}

function isHidden(document: EventTarget | null): boolean {
  return (document as Document | null)?.visibilityState === 'hidden'
}

function browserEnvironment(): ChannelEnvironment {
  const doc = typeof document === 'undefined' ? null : document
  return {
    token: () => api.token,
    wsUrl: () => api.wsUrl(),
    createSocket: (url) => new WebSocket(url),
    notify: (title, body, link) =>
      void (async () => {
        // With web push on, this browser's service worker shows the same message already.
        if (await webPushEnabled()) return
        await showNotification(title, body, link)
      })(),
    watching: () => doc !== null && doc.visibilityState !== 'hidden' && doc.hasFocus(),
    setTimer: (run, ms) => setTimeout(run, ms),
    clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
    events: typeof window === 'undefined' ? null : window,
    document: doc,
  }
}

/**
 * Starts the channel for the mail page being created: it connects while somebody is signed in and
 * ends with the page (or when the returned function is called).
 */
export function startRealtime(env: ChannelEnvironment = browserEnvironment()): () => void {
  const mail = useMailStore()
  const auth = useAuthStore()
  const channel = new RealtimeChannel(mail, auth, env)
  const stopWatch: WatchStopHandle = watch(
    () => auth.isAuthenticated || auth.offlineStart,
    (signedIn) => (signedIn ? channel.connect() : channel.disconnect()),
    { immediate: true },
  )
  let ended = false
  const end = () => {
    if (ended) return
    ended = true
    stopWatch()
    channel.end()
  }
  if (getCurrentInstance()) onBeforeUnmount(end)
  return end
}
