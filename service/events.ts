// Every change a user's clients should learn of: first a row of the event log (its sequence number),
// then a frame to the user's open connections.
import type { Log } from './log.ts'
import type { EventLog } from './storage/events.ts'

export interface Frame {
  type: string
  data: Record<string, unknown>
}

export interface EventSink {
  publish(userId: string, frame: Frame): Promise<void>
  /** Several frames in their order, logged in one write. */
  publishMany?(userId: string, frames: Frame[]): Promise<void>
}

/** Where logged frames go: the realtime connections. */
export type Deliver = (userId: string, frame: Frame & { seq: number }) => void

export class LoggedEventSink implements EventSink {
  private deliver: Deliver = () => {}

  constructor(
    private readonly log: EventLog,
    private readonly serviceLog: Log,
    private readonly now: () => number = Date.now,
  ) {}

  /** Connects the realtime layer (made after the sink, since it needs the users). */
  deliverTo(deliver: Deliver): void {
    this.deliver = deliver
  }

  async publish(userId: string, frame: Frame): Promise<void> {
    let seq: number
    try {
      seq = await this.log.append(userId, frame.type, frame.data, this.now())
    } catch (error) {
      // The user may be gone already (deleted while a synchronisation reported): nobody to tell.
      this.serviceLog.warn('event.unlogged', { userId, type: frame.type, reason: (error as Error).message })
      return
    }
    this.deliver(userId, { ...frame, seq })
  }

  async publishMany(userId: string, frames: Frame[]): Promise<void> {
    if (!frames.length) return
    let first: number
    try {
      first = await this.log.appendMany(userId, frames, this.now())
    } catch (error) {
      this.serviceLog.warn('event.unlogged', { userId, type: frames[0]!.type, count: frames.length, reason: (error as Error).message })
      return
    }
    frames.forEach((frame, index) => this.deliver(userId, { ...frame, seq: first + index }))
  }
}
