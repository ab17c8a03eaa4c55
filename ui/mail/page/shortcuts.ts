// The mail page's keyboard shortcuts as a pure decision: which command a key press stands for in
// the page's current state. The page runs the command and prevents the default when told to.

export type ShortcutCommand =
  | 'search'
  | 'selectAll'
  | 'markRead'
  | 'next'
  | 'previous'
  | 'archive'
  | 'trash'
  | 'toggleFlag'
  | 'toggleRead'
  | 'reply'
  | 'replyAll'
  | 'forward'
  | 'compose'
  | 'move'
  | 'clearSelection'
  | 'back'

export interface ShortcutKey {
  key: string
  metaKey: boolean
  ctrlKey: boolean
  altKey: boolean
  /** Something else already handled the press. */
  defaultPrevented: boolean
}

export interface ShortcutState {
  /** The focus is in a text field, text area, select box or editable content. */
  typing: boolean
  /** The press happened inside a menu. */
  inMenu: boolean
  /** The composer, the settings, the add-mailbox dialog or the sidebar drawer is open. */
  dialog: boolean
  /** The move dialog, the prompt or the attachment preview is open. */
  overlay: boolean
  hasTargets: boolean
  messageOpen: boolean
  listEmpty: boolean
  selectionSize: number
  onePane: boolean
}

export interface ShortcutDecision {
  command: ShortcutCommand
  preventDefault: boolean
}

const TARGET_KEYS: Record<string, ShortcutCommand> = {
  e: 'archive',
  '#': 'trash',
  Backspace: 'trash',
  Delete: 'trash',
  s: 'toggleFlag',
  u: 'toggleRead',
  m: 'move',
  v: 'move',
}

const OPEN_MESSAGE_KEYS: Record<string, ShortcutCommand> = { r: 'reply', a: 'replyAll', f: 'forward' }

const MOVE_KEYS: Record<string, ShortcutCommand> = { ArrowDown: 'next', j: 'next', ArrowUp: 'previous', k: 'previous' }

const act = (command: ShortcutCommand): ShortcutDecision => ({ command, preventDefault: true })

export function decideShortcut(key: ShortcutKey, state: ShortcutState): ShortcutDecision | null {
  if (key.defaultPrevented || state.inMenu) return null
  const command = key.metaKey || key.ctrlKey
  if (command && !key.altKey) {
    const letter = key.key.toLowerCase()
    if (letter === 'k') return act('search')
    if (state.typing || state.dialog) return null
    if (letter === 'a') return act('selectAll')
    if (letter === 'd') return act('markRead')
    return null
  }
  if (state.typing || state.dialog || state.overlay || command || key.altKey) return null

  const move = MOVE_KEYS[key.key]
  if (move) return state.listEmpty ? null : act(move)
  const targeted = TARGET_KEYS[key.key]
  if (targeted) return state.hasTargets ? act(targeted) : null
  const reply = OPEN_MESSAGE_KEYS[key.key]
  if (reply) return state.messageOpen ? act(reply) : null
  if (key.key === 'c') return act('compose')
  if (key.key === '/') return act('search')
  if (key.key === 'Escape') {
    if (state.selectionSize > 0) return { command: 'clearSelection', preventDefault: false }
    if (state.onePane && state.messageOpen) return { command: 'back', preventDefault: false }
  }
  return null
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
