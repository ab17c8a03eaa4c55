// What the command palette offers in the page's current state, and how typed text picks from it.
// Pure: the palette component turns the chosen item's action into a page command.
import type { Translate } from '@/foundation/i18n'
import type { Folder } from '@/foundation/platform/records'
import type { View } from '../store/views'
import { COMMANDS, keysFor, needMet, type CommandGroup, type CommandState, type ShortcutCommand } from './commandTable'

export type PaletteAction =
  | { kind: 'command'; command: ShortcutCommand }
  | { kind: 'move'; folderId: string }
  | { kind: 'view'; view: View }

export interface PaletteItem {
  id: string
  group: CommandGroup | 'folders'
  /** Plain text: a folder's name comes from its server and is shown as text only. */
  label: string
  detail: string
  keys: string[]
  action: PaletteAction
}

export interface PaletteSource {
  state: CommandState
  apple: boolean
  /** The folders the targets may move to (those of their one account), or none. */
  moveFolders: readonly Folder[]
  /** Every mailbox with its folders, for "Go to". */
  mailboxes: readonly { email: string; folders: readonly Folder[] }[]
  folderName: (folder: Folder) => string
}

export function paletteItems(source: PaletteSource, t: Translate): PaletteItem[] {
  const items: PaletteItem[] = []
  for (const entry of COMMANDS) {
    if (!entry.palette || !needMet(entry.needs, source.state)) continue
    if (items.some((item) => item.action.kind === 'command' && item.action.command === entry.command)) continue
    items.push({
      id: `command:${entry.command}`,
      group: entry.group,
      label: t(entry.label),
      detail: '',
      keys: keysFor(entry.command, source.apple),
      action: { kind: 'command', command: entry.command },
    })
  }
  if (source.state.hasTargets) {
    for (const folder of source.moveFolders) {
      if (!folder.selectable) continue
      items.push({
        id: `move:${folder.id}`,
        group: 'messages',
        label: t('commands.moveTo', { name: source.folderName(folder) }),
        detail: folder.name,
        keys: [],
        action: { kind: 'move', folderId: folder.id },
      })
    }
  }
  const unified: [string, View][] = [
    ['sidebar.allInboxes', { kind: 'unified', role: 'inbox' }],
    ['sidebar.flagged', { kind: 'unified', role: 'flagged' }],
  ]
  for (const [label, view] of unified) {
    items.push({ id: `view:${label}`, group: 'folders', label: t('commands.goTo', { name: t(label) }), detail: '', keys: [], action: { kind: 'view', view } })
  }
  for (const mailbox of source.mailboxes) {
    for (const folder of mailbox.folders) {
      if (!folder.selectable) continue
      items.push({
        id: `view:${folder.id}`,
        group: 'folders',
        label: t('commands.goTo', { name: source.folderName(folder) }),
        detail: mailbox.email,
        keys: [],
        action: { kind: 'view', view: { kind: 'folder', folderId: folder.id } },
      })
    }
  }
  return items
}

/**
 * The items whose label or detail holds every word of `query` (any case), best first: a label
 * starting with the query, then a label word starting with its first word, then the rest, each in
 * the items' own order.
 */
export function matchItems<T extends Pick<PaletteItem, 'label' | 'detail'>>(items: readonly T[], query: string): T[] {
  const words = query.toLowerCase().split(/\s+/).filter((word) => word !== '')
  if (words.length === 0) return [...items]
  const whole = words.join(' ')
  const first = words[0] ?? ''
  const ranked: { item: T; rank: number; index: number }[] = []
  items.forEach((item, index) => {
    const label = item.label.toLowerCase()
    const text = `${label} ${item.detail.toLowerCase()}`
    if (!words.every((word) => text.includes(word))) return
    const rank = label.startsWith(whole) ? 0 : label.split(/[\s«»"“”/.\-_]+/).some((part) => part.startsWith(first)) ? 1 : 2
    ranked.push({ item, rank, index })
  })
  ranked.sort((a, b) => a.rank - b.rank || a.index - b.index)
  return ranked.map((entry) => entry.item)
}
