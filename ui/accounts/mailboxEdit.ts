// Editing a mailbox's label, sender name or colour: shown at once, confirmed or undone by the
// service. Quick successive edits must not undo each other, so each edit touches only its own
// members: a refusal restores a member only while it still shows this edit's value, and a reply
// fills in only the members this edit asked for (a late, older reply cannot revert a newer edit).
import type { AccountChanges, MailAccount } from '@/foundation/platform/records'

type EditableMember = keyof AccountChanges

export interface MailboxEditDeps {
  /** The mailbox's current record in the store (looked up anew: the list may be replaced meanwhile). */
  current: () => MailAccount | undefined
  update: (id: string, changes: AccountChanges) => Promise<MailAccount>
}

/** Applies `changes` to the mailbox at once; rejects with the service's error after undoing them. */
export async function editMailbox(id: string, changes: AccountChanges, deps: MailboxEditDeps): Promise<void> {
  const members = Object.keys(changes) as EditableMember[]
  const record = deps.current()
  if (!record || members.length === 0) return
  const previous: AccountChanges = {}
  for (const member of members) {
    previous[member] = record[member]
    record[member] = changes[member] as string
  }
  try {
    const reply = await deps.update(id, changes)
    const now = deps.current()
    if (!now) return
    for (const member of members) {
      if (now[member] === changes[member] && typeof reply?.[member] === 'string') now[member] = reply[member]
    }
  } catch (error) {
    const now = deps.current()
    if (now) {
      for (const member of members) {
        if (now[member] === changes[member]) now[member] = previous[member] as string
      }
    }
    throw error
  }
}
