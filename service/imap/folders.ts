// The folder list as the server gives it: roles from SPECIAL-USE (or the usual names), the server's
// own delimiter and names (imapflow decodes modified UTF-7), containers that hold no mail.
import type { ListResponse } from 'imapflow'
import type { FolderRole, FolderShape } from '../storage/mail.ts'

const SPECIAL_USE: Record<string, FolderRole> = {
  '\\Inbox': 'inbox',
  '\\Sent': 'sent',
  '\\Drafts': 'drafts',
  '\\Trash': 'trash',
  '\\Junk': 'junk',
  '\\Archive': 'archive',
  '\\All': 'all',
  '\\Flagged': 'flagged',
  '\\Important': 'important',
}

const USUAL_NAMES: Array<[RegExp, FolderRole]> = [
  [/^(sent|sent (items|mail|messages)|отправленные)$/i, 'sent'],
  [/^(drafts?|черновики)$/i, 'drafts'],
  [/^(trash|deleted( items| messages)?|bin|корзина|удал[её]нные)$/i, 'trash'],
  [/^(junk|spam|junk (e-?mail|mail)|спам)$/i, 'junk'],
  [/^(archive|archives|архив)$/i, 'archive'],
]

const ORDER: Record<string, number> = { inbox: 0, drafts: 1, sent: 2, archive: 3, all: 4, flagged: 5, important: 6, junk: 7, trash: 8 }

export function folderShapes(list: ListResponse[]): FolderShape[] {
  const taken = new Set<FolderRole>()
  const shapes = list.map((entry) => {
    const flags = new Set([...entry.flags].map((f) => f.toLowerCase()))
    let role: FolderRole = (entry.specialUse && SPECIAL_USE[entry.specialUse]) || ''
    if (entry.path.toUpperCase() === 'INBOX') role = 'inbox'
    return {
      name: entry.path.toUpperCase() === 'INBOX' ? 'INBOX' : entry.path,
      delimiter: entry.delimiter || '/',
      displayName: entry.path.toUpperCase() === 'INBOX' ? 'Inbox' : entry.name,
      role,
      selectable: !flags.has('\\noselect') && !flags.has('\\nonexistent'),
      sortOrder: 100,
    }
  })
  for (const shape of shapes) if (shape.role) taken.add(shape.role)
  // Servers without SPECIAL-USE: a top-level folder with a usual name takes a role nobody has.
  for (const shape of shapes) {
    if (shape.role || shape.name.includes(shape.delimiter)) continue
    const found = USUAL_NAMES.find(([pattern]) => pattern.test(shape.name))
    if (found && !taken.has(found[1])) {
      shape.role = found[1]
      taken.add(found[1])
    }
  }
  // A role belongs to one folder: the first the server listed keeps it.
  const seen = new Set<FolderRole>()
  for (const shape of shapes) {
    if (!shape.role) continue
    if (seen.has(shape.role)) shape.role = ''
    else seen.add(shape.role)
  }
  for (const shape of shapes) shape.sortOrder = shape.role ? ORDER[shape.role]! : 100
  return shapes
}
