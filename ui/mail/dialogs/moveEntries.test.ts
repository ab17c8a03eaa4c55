import { describe, expect, test } from 'vitest'
import type { Folder } from '@/foundation/platform/records'
import { moveEntries } from './moveEntries'

const folder = (id: string, name: string, extra: Partial<Folder> = {}): Folder => ({
  id,
  accountId: 'a1',
  name,
  delimiter: '',
  displayName: name.split(/[/.]/).pop() ?? name,
  role: '',
  sortOrder: 0,
  selectable: true,
  unreadCount: 0,
  ...extra,
})

const folders = [
  folder('in', 'INBOX', { role: 'inbox' }),
  folder('grp', 'Projects', { selectable: false }),
  folder('p1', 'Projects/Alpha'),
  folder('p2', 'Projects.Beta.Old', { delimiter: '.' }),
]
const label = (f: Folder) => (f.role === 'inbox' ? 'Inbox' : f.displayName)

describe('move dialog entries', () => {
  test('only selectable folders, with depth and path', () => {
    expect(moveEntries(folders, '', label).map((e) => [e.folder.id, e.depth, e.path])).toEqual([
      ['in', 0, 'INBOX'],
      ['p1', 1, 'Projects / Alpha'],
      ['p2', 2, 'Projects / Beta / Old'],
    ])
  })

  test.each([
    ['  inbox ', ['in']],
    ['ALPHA', ['p1']],
    ['projects', ['p1', 'p2']],
    ['zzz', []],
  ])('filter %j', (filter, ids) => {
    expect(moveEntries(folders, filter, label).map((e) => e.folder.id)).toEqual(ids)
  })
})
