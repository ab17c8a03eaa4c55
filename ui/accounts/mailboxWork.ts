// The work running on each mailbox (a sync, a removal, a sign-in or password renewal), kept apart
// from the details view: that view is built anew each time a mailbox is opened, and a mailbox
// reopened while its work runs must still show it running.
import { reactive } from 'vue'

export type MailboxWorkKind = 'sync' | 'other'

const running = reactive(new Map<string, MailboxWorkKind>())

/** What runs on the mailbox `id` now, if anything. */
export function mailboxWork(id: string): MailboxWorkKind | undefined {
  return running.get(id)
}

/**
 * Runs `action` as the mailbox's one piece of work; does nothing while another runs on it.
 * Rejects with the action's error.
 */
export async function runMailboxWork(id: string, kind: MailboxWorkKind, action: () => Promise<unknown>): Promise<void> {
  if (running.has(id)) return
  running.set(id, kind)
  try {
    await action()
  } finally {
    running.delete(id)
  }
}
