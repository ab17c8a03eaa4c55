// The folders a move can go to, as the move dialog lists them.
import type { Folder } from '@/foundation/platform/records'

export interface MoveEntry {
  folder: Folder
  label: string
  depth: number
  /** The full name with its levels separated by " / ". */
  path: string
}

export function moveEntries(
  folders: readonly Folder[],
  filter: string,
  label: (folder: Folder) => string,
): MoveEntry[] {
  const needle = filter.trim().toLowerCase()
  const entries: MoveEntry[] = []
  for (const folder of folders) {
    if (!folder.selectable) continue
    const delimiter = folder.delimiter || '/'
    const entry: MoveEntry = {
      folder,
      label: label(folder),
      depth: folder.name.split(delimiter).length - 1,
      path: folder.name.split(delimiter).join(' / '),
    }
    if (needle !== '' && !entry.label.toLowerCase().includes(needle) && !folder.name.toLowerCase().includes(needle)) continue
    entries.push(entry)
  }
  return entries
}
