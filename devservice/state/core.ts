// The state model's storage and its wire records: every collection, ids, timers, realtime publishing and the event log.
// The domains build on it one layer at a time (users, mailboxes, folders, messages, views, drafts,
// administration, test controls) and meet as `ServiceState`; a layer that needs a later one's rule
// names it here as abstract.
import type { RealtimeFrame, UpdateOffer } from '../../contract/records.ts'
import { folderWire, summaryWire } from '../../contract/wire.ts'
import type { Account, Draft, Folder, OutboxMail, PushDelivery, PushSubscription, ServiceEvent, Session, StoredMessage, User } from '../records.ts'
import { iso, type NewMessage, type StateOptions, type LinkToken, type PendingCode, type OAuthState, type Contact } from './types.ts'

export abstract class StateCore {
  readonly users = new Map<string, User>()
  protected readonly usersByEmail = new Map<string, User>()
  readonly sessions = new Map<string, Session>()
  protected readonly sessionsByToken = new Map<string, Session>()
  readonly accounts = new Map<string, Account>()
  readonly folders = new Map<string, Folder>()
  readonly messages = new Map<string, StoredMessage>()
  protected readonly threads = new Map<string, Set<StoredMessage>>()
  readonly drafts = new Map<string, Draft>()
  /** Drafts that existed and are gone (sent, discarded, or their message deleted), by owner: a client that
   * still holds the id may save it again (it is re-created) or delete it (nothing to do). */
  protected readonly vanishedDrafts = new Map<string, string>()
  protected readonly contacts = new Map<string, Map<string, Contact>>()
  readonly events: ServiceEvent[] = []
  readonly outbox: OutboxMail[] = []
  readonly pushSubscriptions: PushSubscription[] = []
  readonly pushDeliveries: PushDelivery[] = []
  update: UpdateOffer | null = null
  /** Accounts whose stored password the (simulated) mail server refuses. */
  readonly refusedCredentials = new Set<string>()
  protected readonly codes = new Map<string, PendingCode>()
  protected readonly linkTokens = new Map<string, LinkToken>()
  protected readonly oauthStates = new Map<string, OAuthState>()
  protected readonly loginFailures = new Map<string, number[]>()
  /** Pending simulated work (synchronisations), each with a way to do it at once. */
  protected readonly timers = new Map<NodeJS.Timeout, () => void>()
  protected sequence = 0
  protected eventSequence = 0
  protected lastCreatedAt = 0

  /** Receives every realtime frame; the WebSocket layer delivers it to the user's connections. */
  publish: (userId: string, frame: RealtimeFrame) => void = () => {}
  /** Told when sessions end, so their open connections can be closed. */
  sessionsEnded: (sessionIds: string[]) => void = () => {}

  /** How far tests moved the service's clock from the real one. */
  protected clockOffset = 0

  constructor(
    readonly options: StateOptions,
    private readonly realNow: () => number = Date.now,
  ) {}

  /** The service's time: every rule reads the clock here, so tests can set and advance it. */
  now(): number {
    return this.realNow() + this.clockOffset
  }

  // Rules of later layers that earlier ones rely on (a user's deletion drops the mailboxes, a new mailbox
  // receives its first message).
  abstract userAccounts(user: User): Account[]
  protected abstract dropAccount(account: Account): void
  protected abstract forget(message: StoredMessage): void
  abstract composeMessage(account: Account, input: NewMessage): StoredMessage
  abstract placeMessage(folder: Folder, message: StoredMessage): void

  newId(prefix: string): string {
    return prefix + (++this.sequence).toString(36).padStart(6, '0')
  }

  /** Stops the simulated synchronisations still running. */
  dispose(): void {
    for (const timer of this.timers.keys()) clearTimeout(timer)
    this.timers.clear()
  }

  /** Forgets everything, so that seeding again gives exactly the same data and ids. */
  clear(): void {
    this.dispose()
    for (const map of [this.users, this.usersByEmail, this.sessions, this.sessionsByToken, this.accounts, this.folders, this.messages,
      this.threads, this.drafts, this.vanishedDrafts, this.contacts, this.codes, this.linkTokens, this.oauthStates, this.loginFailures]) map.clear()
    this.refusedCredentials.clear()
    for (const list of [this.events, this.outbox, this.pushSubscriptions, this.pushDeliveries]) list.length = 0
    this.update = null
    this.clockOffset = 0
    this.sequence = 0
    this.eventSequence = 0
    this.lastCreatedAt = 0
  }

  /** Runs `work` after `ms`; the returned function runs it at once instead (and only once). */
  protected later(ms: number, work: () => void): () => void {
    const run = () => {
      if (!this.timers.delete(timer)) return
      clearTimeout(timer)
      work()
    }
    const timer = setTimeout(run, ms)
    this.timers.set(timer, run)
    return run
  }

  protected dropDraft(id: string): void {
    const draft = this.drafts.get(id)
    if (!draft) return
    this.drafts.delete(id)
    this.vanishedDrafts.set(id, draft.userId)
  }

  /** Simulated work still waiting to happen. */
  get pendingWork(): number {
    return this.timers.size
  }


  protected emit(userId: string, type: string, data: Record<string, unknown> = {}): void {
    this.publish(userId, { type, data })
  }

  logEvent(type: string, userId: string, props: Record<string, unknown> = {}, at = this.now()): ServiceEvent {
    const seq = ++this.eventSequence
    const event: ServiceEvent = { seq, id: `ev${String(seq).padStart(8, '0')}`, createdAt: at, type, userId, props }
    this.events.push(event)
    return event
  }

  // ---- wire records -------------------------------------------------------------------------------

  userRecord(user: User): Record<string, unknown> {
    return {
      id: user.id,
      email: user.email,
      displayName: user.displayName,
      emailVerified: user.emailVerified,
      isAdmin: user.isAdmin,
      settings: { ...user.settings, mutedSenders: [...user.settings.mutedSenders] },
    }
  }

  sessionRecord(session: Session, currentId?: string): Record<string, unknown> {
    const record: Record<string, unknown> = {
      id: session.id,
      deviceName: session.deviceName,
      platform: session.platform,
      createdAt: iso(session.createdAt),
      lastSeenAt: iso(session.lastSeenAt),
    }
    if (currentId !== undefined) record.current = session.id === currentId
    return record
  }

  accountRecord(account: Account): Record<string, unknown> {
    return {
      id: account.id,
      email: account.email,
      displayName: account.displayName,
      senderName: account.senderName,
      color: account.color,
      provider: account.provider,
      authType: account.authType,
      syncStatus: account.syncStatus,
      syncError: account.syncError,
      pausedReason: account.pausedReason,
      lastSyncedAt: iso(account.lastSyncedAt),
    }
  }

  folderRecord(folder: Folder): Record<string, unknown> {
    return folderWire(folder)
  }

  summary(message: StoredMessage): Record<string, unknown> {
    return summaryWire(message, message.attachments.some((a) => !a.inline))
  }

  protected attachmentRecords(message: StoredMessage): Record<string, unknown>[] {
    return message.attachments.map((a) => ({
      part: a.part,
      filename: a.filename,
      contentType: a.contentType,
      size: a.data.length,
      inline: a.inline,
      contentId: a.contentId,
    }))
  }

  messageRecord(message: StoredMessage): Record<string, unknown> {
    return {
      ...this.summary(message),
      replyTo: message.replyTo.map((a) => ({ ...a })),
      body: { html: message.body.html, text: message.body.text },
      attachments: this.attachmentRecords(message),
    }
  }

  updateOffer(): UpdateOffer | null {
    return this.update
  }

  features(): Record<string, unknown> {
    return { emailVerification: this.options.emailVerification }
  }

}
