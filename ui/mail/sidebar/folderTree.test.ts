import { describe, expect, test } from 'vitest'
import { MemoryStorage } from '@/foundation/platform/testPeer'
import { COLLAPSED_KEY, readCollapsed, toggleCollapsed } from './collapsedFolders'
import { buildFolderTree, folderRows, type TreeFolder } from './folderTree'

let next = 0
function folder(name: string, extra: Partial<TreeFolder> = {}): TreeFolder {
  next += 1
  return { id: extra.id ?? `f${next}`, name, delimiter: '/', displayName: name.split('/').pop() || name, sortOrder: 100, selectable: true, ...extra }
}

/** The rows as "name@depth" with a "+" for a chevron, for compact expectations. */
function shown(folders: TreeFolder[], collapsed: string[] = []): string[] {
  return folderRows(buildFolderTree(folders, 'en'), new Set(collapsed)).map(
    (row) => `${row.folder.name}@${row.depth}${row.hasChildren ? '+' : ''}`,
  )
}

describe('folder tree', () => {
  test.each([
    {
      case: 'a child nests one level under its parent',
      folders: [folder('Work/2024'), folder('Work')],
      rows: ['Work@0+', 'Work/2024@1'],
    },
    {
      case: 'a parent that differs only in case still takes the child',
      folders: [folder('projects'), folder('Projects/Old')],
      rows: ['projects@0+', 'Projects/Old@1'],
    },
    {
      case: 'the exact name wins over a case-insensitive match',
      folders: [folder('projects', { sortOrder: 1 }), folder('Projects', { sortOrder: 2 }), folder('Projects/Old')],
      rows: ['projects@0', 'Projects@0+', 'Projects/Old@1'],
    },
    {
      case: 'a container that cannot be selected gives its children its place',
      folders: [folder('C', { selectable: false }), folder('C/Sent'), folder('C/Trash')],
      rows: ['C/Sent@0', 'C/Trash@0'],
    },
    {
      case: 'a name that starts with its only delimiter is top level',
      folders: [folder('/Archive'), folder('Inbox', { sortOrder: 0 })],
      rows: ['Inbox@0', '/Archive@0'],
    },
    {
      case: 'a missing parent leaves the child at the top',
      folders: [folder('Gone/Child')],
      rows: ['Gone/Child@0'],
    },
    {
      case: 'siblings sort by sortOrder, then by display name',
      folders: [folder('b', { sortOrder: 5 }), folder('Zeta', { sortOrder: 1 }), folder('alpha', { sortOrder: 5 }), folder('Beta', { sortOrder: 5 })],
      rows: ['Zeta@0', 'alpha@0', 'b@0', 'Beta@0'],
    },
    {
      case: 'each folder uses its own delimiter, "/" when empty',
      folders: [folder('INBOX'), folder('INBOX.Lists', { delimiter: '.' }), folder('Misc'), folder('Misc/x', { delimiter: '' })],
      rows: ['INBOX@0+', 'INBOX.Lists@1', 'Misc@0+', 'Misc/x@1'],
    },
    {
      case: 'a parent whose only children have no rows and no children of their own gets no chevron',
      folders: [folder('P'), folder('P/hidden', { selectable: false })],
      rows: ['P@0'],
    },
  ])('$case', ({ folders, rows }) => {
    expect(shown(folders)).toEqual(rows)
  })

  test('a collapsed folder hides its whole subtree but keeps its own row', () => {
    const work = folder('Work', { id: 'work' })
    const folders = [work, folder('Work/2024'), folder('Work/2024/Q1'), folder('Other')]
    expect(shown(folders)).toEqual(['Other@0', 'Work@0+', 'Work/2024@1+', 'Work/2024/Q1@2'])
    expect(shown(folders, ['work'])).toEqual(['Other@0', 'Work@0+'])
  })

  test('children of a container sit under the container\'s own parent, one level down', () => {
    const folders = [folder('A'), folder('A/B', { selectable: false }), folder('A/B/C')]
    expect(shown(folders)).toEqual(['A@0+', 'A/B/C@1'])
  })
})

describe('collapsed folders in storage', () => {
  test.each([
    { stored: null, expected: [] },
    { stored: '{not json', expected: [] },
    { stored: '{"a":1}', expected: [] },
    { stored: '["a",3,"b",null]', expected: ['a', 'b'] },
  ])('"$stored" reads as $expected', ({ stored, expected }) => {
    const storage = new MemoryStorage()
    if (stored !== null) storage.setItem(COLLAPSED_KEY, stored)
    expect([...readCollapsed(storage)]).toEqual(expected)
  })

  test('a toggle rewrites the whole set, over a corrupt copy too', () => {
    const storage = new MemoryStorage()
    storage.setItem(COLLAPSED_KEY, '{oops')
    let set = toggleCollapsed(readCollapsed(storage), 'a', storage)
    set = toggleCollapsed(set, 'b', storage)
    expect(JSON.parse(storage.getItem(COLLAPSED_KEY)!)).toEqual(['a', 'b'])
    set = toggleCollapsed(set, 'a', storage)
    expect([...readCollapsed(storage)]).toEqual(['b'])
    expect([...set]).toEqual(['b'])
  })

  test('storage that refuses access keeps the set in memory', () => {
    const storage = new MemoryStorage(true)
    expect(() => toggleCollapsed(new Set(), 'a', storage)).not.toThrow()
    expect([...readCollapsed(storage)]).toEqual([])
  })
})
