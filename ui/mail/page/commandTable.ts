// The mail page's commands in one table: the key that runs each one, when it may run, and how the
// shortcut list and the command palette name it. The keyboard listener decides from this table and
// the two dialogs list it, so a key shown to the user is the key that works.

export type ShortcutCommand =
  | 'search'
  | 'palette'
  | 'help'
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
  | 'settings'
  | 'clearSelection'
  | 'back'

export type CommandGroup = 'navigation' | 'messages' | 'compose' | 'application'

/** What the page must hold for a command to act. */
export type CommandNeed = 'nothing' | 'rows' | 'targets' | 'message' | 'selection' | 'onePaneMessage'

export interface CommandEntry {
  command: ShortcutCommand
  group: CommandGroup
  /** The catalogue key of the command's name. */
  label: string
  /**
   * `KeyboardEvent.key` values. With `chord` they are letters pressed with Command or Control (any
   * case); without it single keys compared exactly, with neither Command, Control nor Alt held.
   */
  keys: readonly string[]
  chord?: boolean
  /** For a chord: true when Shift must be held, false when it must not; left out, either. */
  shift?: boolean
  /** A chord that acts also while typing and in a dialog. */
  always?: boolean
  needs: CommandNeed
  /** Escape lets the browser's own handling happen too. */
  keepDefault?: boolean
  /** Offered by the command palette (Escape's commands are not: the palette's Escape closes it). */
  palette: boolean
}

// In the order the shortcut list and the palette show them, group by group.
export const COMMANDS: readonly CommandEntry[] = [
  { command: 'search', group: 'navigation', label: 'commands.search', keys: ['k'], chord: true, shift: false, always: true, needs: 'nothing', palette: true },
  { command: 'search', group: 'navigation', label: 'commands.search', keys: ['/'], needs: 'nothing', palette: false },
  { command: 'next', group: 'navigation', label: 'commands.next', keys: ['ArrowDown', 'j'], needs: 'rows', palette: true },
  { command: 'previous', group: 'navigation', label: 'commands.previous', keys: ['ArrowUp', 'k'], needs: 'rows', palette: true },
  { command: 'selectAll', group: 'navigation', label: 'commands.selectAll', keys: ['a'], chord: true, needs: 'nothing', palette: true },
  { command: 'clearSelection', group: 'navigation', label: 'commands.clearSelection', keys: ['Escape'], needs: 'selection', keepDefault: true, palette: false },
  { command: 'back', group: 'navigation', label: 'commands.back', keys: ['Escape'], needs: 'onePaneMessage', keepDefault: true, palette: false },
  { command: 'archive', group: 'messages', label: 'commands.archive', keys: ['e'], needs: 'targets', palette: true },
  { command: 'trash', group: 'messages', label: 'commands.trash', keys: ['#', 'Backspace', 'Delete'], needs: 'targets', palette: true },
  { command: 'toggleFlag', group: 'messages', label: 'commands.toggleFlag', keys: ['s'], needs: 'targets', palette: true },
  { command: 'toggleRead', group: 'messages', label: 'commands.toggleRead', keys: ['u'], needs: 'targets', palette: true },
  { command: 'move', group: 'messages', label: 'commands.move', keys: ['m', 'v'], needs: 'targets', palette: true },
  { command: 'markRead', group: 'messages', label: 'commands.markRead', keys: ['d'], chord: true, needs: 'nothing', palette: true },
  { command: 'compose', group: 'compose', label: 'commands.compose', keys: ['c'], needs: 'nothing', palette: true },
  { command: 'reply', group: 'compose', label: 'commands.reply', keys: ['r'], needs: 'message', palette: true },
  { command: 'replyAll', group: 'compose', label: 'commands.replyAll', keys: ['a'], needs: 'message', palette: true },
  { command: 'forward', group: 'compose', label: 'commands.forward', keys: ['f'], needs: 'message', palette: true },
  { command: 'palette', group: 'application', label: 'commands.palette', keys: ['k'], chord: true, shift: true, needs: 'nothing', palette: false },
  { command: 'help', group: 'application', label: 'commands.help', keys: ['?'], needs: 'nothing', palette: true },
  { command: 'settings', group: 'application', label: 'commands.settings', keys: [], needs: 'nothing', palette: true },
]

export const GROUPS: readonly CommandGroup[] = ['navigation', 'messages', 'compose', 'application']

/** The page's state as far as the commands' needs go. */
export interface CommandState {
  hasTargets: boolean
  messageOpen: boolean
  listEmpty: boolean
  selectionSize: number
  onePane: boolean
}

export function needMet(need: CommandNeed, state: CommandState): boolean {
  switch (need) {
    case 'nothing':
      return true
    case 'rows':
      return !state.listEmpty
    case 'targets':
      return state.hasTargets
    case 'message':
      return state.messageOpen
    case 'selection':
      return state.selectionSize > 0
    case 'onePaneMessage':
      return state.onePane && state.messageOpen
  }
}

const KEY_NAMES: Readonly<Record<string, string>> = {
  ArrowDown: '↓',
  ArrowUp: '↑',
  Escape: 'Esc',
  Backspace: '⌫',
  Delete: 'Del',
}

/**
 * The keys of an entry as the user reads them, one text per key: "Ctrl+Shift+K" (or "⌘⇧K" on
 * Apple systems), "↓", "#".
 */
export function keyLabels(entry: Pick<CommandEntry, 'keys' | 'chord' | 'shift'>, apple: boolean): string[] {
  return entry.keys.map((key) => {
    if (!entry.chord) return KEY_NAMES[key] ?? key
    const letter = key.toUpperCase()
    if (apple) return `⌘${entry.shift ? '⇧' : ''}${letter}`
    return `Ctrl+${entry.shift ? 'Shift+' : ''}${letter}`
  })
}

/** Every key of `command`, from every entry that runs it, as the user reads them. */
export function keysFor(command: ShortcutCommand, apple: boolean, table: readonly CommandEntry[] = COMMANDS): string[] {
  return table.filter((entry) => entry.command === command).flatMap((entry) => keyLabels(entry, apple))
}

export interface ShortcutRow {
  command: ShortcutCommand
  group: CommandGroup
  label: string
  needs: CommandNeed
  keys: string[]
}

/** The shortcut list: each command with a key once, with all its keys, in the table's order. */
export function shortcutRows(apple: boolean, table: readonly CommandEntry[] = COMMANDS): ShortcutRow[] {
  const rows: ShortcutRow[] = []
  for (const entry of table) {
    if (entry.keys.length === 0 || rows.some((row) => row.command === entry.command)) continue
    rows.push({ command: entry.command, group: entry.group, label: entry.label, needs: entry.needs, keys: keysFor(entry.command, apple, table) })
  }
  return rows
}
