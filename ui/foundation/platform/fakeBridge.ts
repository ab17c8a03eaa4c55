// A stand-in for the shell's injected bridge object in unit tests: it records every command and
// subscription, answers commands through per-command functions and lets the test emit events.
import type { PelimoBridge } from './bridge'

export type Answer = (args: Record<string, unknown>) => unknown

export class FakeBridge implements PelimoBridge {
  /** Every command called, in order, with its arguments. */
  readonly calls: Array<[string, Record<string, unknown>]> = []
  readonly answers = new Map<string, Answer>()
  private readonly listeners = new Map<string, Set<(payload: unknown) => void>>()

  answer(command: string, answer: Answer): this {
    this.answers.set(command, answer)
    return this
  }

  /** Names of the commands called, in order. */
  commands(): string[] {
    return this.calls.map(([command]) => command)
  }

  argsOf(command: string): Array<Record<string, unknown>> {
    return this.calls.filter(([name]) => name === command).map(([, args]) => args)
  }

  async invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
    this.calls.push([command, args])
    const answer = this.answers.get(command)
    return answer ? answer(args) : null
  }

  async listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
    const handlers = this.listeners.get(event) ?? new Set()
    handlers.add(handler)
    this.listeners.set(event, handlers)
    return () => handlers.delete(handler)
  }

  listening(event: string): number {
    return this.listeners.get(event)?.size ?? 0
  }

  emit(event: string, payload: unknown): void {
    for (const handler of this.listeners.get(event) ?? []) handler(payload)
  }
}

/** Lets every pending promise callback run (several rounds, for chains of awaits). */
export async function settle(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await new Promise<void>((resolve) => setTimeout(resolve, 0))
}
