// How a folder is named and drawn everywhere in the mail workspace: the catalogue's text for a
// known role (so "INBOX" reads "Inbox" / "Входящие"), the server's display name otherwise.
import type { Component } from 'vue'
import { Archive, FileText, Flag, Folder as FolderIcon, Inbox, Layers, OctagonAlert, Send, Star, Trash2 } from 'lucide-vue-next'
import { t as translate, type Translate } from '@/foundation/i18n'
import type { Folder } from '@/foundation/platform/records'

export function folderLabel(folder: Pick<Folder, 'role' | 'displayName'>, t: Translate = translate): string {
  if (folder.role) {
    const key = `folders.${folder.role}`
    const text = t(key)
    // The translator answers the key itself when the catalogue has no such text.
    if (text !== key) return text
  }
  return folder.displayName
}

const ROLE_ICONS: Readonly<Record<string, Component>> = {
  '': FolderIcon,
  inbox: Inbox,
  sent: Send,
  drafts: FileText,
  trash: Trash2,
  junk: OctagonAlert,
  archive: Archive,
  all: Layers,
  flagged: Flag,
  important: Star,
}

/** The icon of a folder role; a role the client does not know has none. */
export function roleIcon(role: string): Component | null {
  return Object.hasOwn(ROLE_ICONS, role) ? ROLE_ICONS[role]! : null
}

/** User folders and drafts are drawn as an outline over a faint filled copy; other roles two-tone. */
export function roleIconLayered(role: string): boolean {
  return role === '' || role === 'drafts'
}
