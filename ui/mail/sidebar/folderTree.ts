// The folder tree of one mailbox, built from the server's flat folder names, and the rows the
// sidebar shows for it.
import type { Folder } from '@/foundation/platform/records'

export type TreeFolder = Pick<Folder, 'id' | 'name' | 'delimiter' | 'displayName' | 'sortOrder' | 'selectable'>

export interface FolderNode<F extends TreeFolder = TreeFolder> {
  folder: F
  children: FolderNode<F>[]
  depth: number
}

export interface FolderRow<F extends TreeFolder = TreeFolder> {
  folder: F
  depth: number
  /** Some folder below it has a row of its own, so it gets a collapse chevron. */
  hasChildren: boolean
}

function parentPath(folder: TreeFolder): string | null {
  const delimiter = folder.delimiter || '/'
  const at = folder.name.lastIndexOf(delimiter)
  // A name that starts with its delimiter and has no other ("/Archive") is a top-level folder.
  return at > 0 ? folder.name.slice(0, at) : null
}

/**
 * Nests each folder under the folder named by its path minus the last level: the exact name
 * first, else the first folder of the same name in another case (servers that report "projects"
 * for the parent of "Projects/Old"). Every level is sorted by `sortOrder`, then by name.
 */
export function buildFolderTree<F extends TreeFolder>(folders: readonly F[], locale?: string): FolderNode<F>[] {
  const nodes = folders.map((folder): FolderNode<F> => ({ folder, children: [], depth: 0 }))
  const exact = new Map<string, FolderNode<F>>()
  const folded = new Map<string, FolderNode<F>>()
  for (const node of nodes) {
    if (!exact.has(node.folder.name)) exact.set(node.folder.name, node)
    const lower = node.folder.name.toLowerCase()
    if (!folded.has(lower)) folded.set(lower, node)
  }
  const roots: FolderNode<F>[] = []
  for (const node of nodes) {
    const path = parentPath(node.folder)
    const parent = path === null ? undefined : (exact.get(path) ?? folded.get(path.toLowerCase()))
    // The parent path is always shorter than the name, so nesting can never loop.
    if (parent && parent !== node) parent.children.push(node)
    else roots.push(node)
  }
  const collator = new Intl.Collator(locale)
  const order = (a: FolderNode<F>, b: FolderNode<F>) =>
    a.folder.sortOrder - b.folder.sortOrder || collator.compare(a.folder.displayName, b.folder.displayName)
  const settle = (level: FolderNode<F>[], depth: number) => {
    level.sort(order)
    for (const node of level) {
      node.depth = depth
      settle(node.children, depth + 1)
    }
  }
  settle(roots, 0)
  return roots
}

/**
 * The rows of a tree, depth first. A folder that cannot be selected has no row and its children
 * take its place; a collapsed folder's children are hidden.
 */
export function folderRows<F extends TreeFolder>(tree: readonly FolderNode<F>[], collapsed: ReadonlySet<string>): FolderRow<F>[] {
  const rows: FolderRow<F>[] = []
  const walk = (level: readonly FolderNode<F>[], depth: number) => {
    for (const node of level) {
      if (!node.folder.selectable) {
        walk(node.children, depth)
        continue
      }
      rows.push({ folder: node.folder, depth, hasChildren: hasRowBelow(node.children) })
      if (!collapsed.has(node.folder.id)) walk(node.children, depth + 1)
    }
  }
  walk(tree, 0)
  return rows
}

function hasRowBelow(children: readonly FolderNode[]): boolean {
  return children.some((child) => child.folder.selectable || hasRowBelow(child.children))
}
