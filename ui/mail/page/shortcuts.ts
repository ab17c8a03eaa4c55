// The mail page's keyboard shortcuts as a pure decision: which command a key press stands for in
// the page's current state, read from the command table. The page runs the command and prevents
// the default when told to.
import { COMMANDS, needMet, type CommandEntry, type CommandState, type ShortcutCommand } from './commandTable'

export type { ShortcutCommand } from './commandTable'

export interface ShortcutKey {
  key: string
  metaKey: boolean
  ctrlKey: boolean
  altKey: boolean
  shiftKey?: boolean
  /** Something else already handled the press. */
  defaultPrevented: boolean
}

export interface ShortcutState extends CommandState {
  /** The focus is in a text field, text area, select box or editable content. */
  typing: boolean
  /** The press happened inside a menu. */
  inMenu: boolean
  /** The composer, the settings, the add-mailbox dialog or the sidebar drawer is open. */
  dialog: boolean
  /** The move dialog, the prompt, the attachment preview or a command dialog is open. */
  overlay: boolean
}

export interface ShortcutDecision {
  command: ShortcutCommand
  preventDefault: boolean
}

function chordMatches(entry: CommandEntry, key: ShortcutKey): boolean {
  if (!entry.chord || !entry.keys.includes(key.key.toLowerCase())) return false
  return entry.shift === undefined || entry.shift === (key.shiftKey === true)
}

export function decideShortcut(key: ShortcutKey, state: ShortcutState, table: readonly CommandEntry[] = COMMANDS): ShortcutDecision | null {
  if (key.defaultPrevented || state.inMenu) return null
  const chord = key.metaKey || key.ctrlKey
  let entries: CommandEntry[]
  if (chord && !key.altKey) {
    entries = table.filter((entry) => chordMatches(entry, key) && (entry.always || !(state.typing || state.dialog)))
  } else {
    if (state.typing || state.dialog || state.overlay || chord || key.altKey) return null
    entries = table.filter((entry) => !entry.chord && entry.keys.includes(key.key))
  }
  // Several entries may share a key (Escape): the first whose need is met acts.
  const entry = entries.find((candidate) => needMet(candidate.needs, state))
  return entry ? { command: entry.command, preventDefault: entry.keepDefault !== true } : null
}

const NON_TEXT_INPUTS = new Set(['button', 'submit', 'reset', 'checkbox', 'radio', 'file', 'range', 'color', 'image'])

/** Whether `element` takes typed text. */
export function isTypingTarget(element: Element | null): boolean {
  if (!element) return false
  const tag = element.tagName
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true
  if (tag === 'INPUT') return !NON_TEXT_INPUTS.has((element as HTMLInputElement).type)
  return (element as HTMLElement).isContentEditable === true
}
