import { describe, expect, test } from 'vitest'
import type { Folder } from '@/foundation/platform/records'
import type { CommandState } from './commandTable'
import { matchItems, paletteItems, type PaletteSource } from './paletteItems'

const folder = (id: string, name: string, role: Folder['role'] = '', selectable = true): Folder =>
  ({ id, accountId: 'a1', name, displayName: name.split('/').pop() ?? name, role, delimiter: '/', selectable }) as Folder

const folders = [folder('f-in', 'INBOX', 'inbox'), folder('f-junk', 'Junk', 'junk'), folder('f-proj', 'Projects/Junction'), folder('f-root', 'Shared', '', false)]

const busy: CommandState = { hasTargets: true, messageOpen: true, listEmpty: false, selectionSize: 0, onePane: false }
const empty: CommandState = { hasTargets: false, messageOpen: false, listEmpty: true, selectionSize: 0, onePane: false }

// Labels are the catalogue keys with their parameters, so the test reads what was asked for.
const t = (key: string, params?: Record<string, unknown>) => (params ? `${key}(${Object.values(params).join(',')})` : key)

const source = (state: CommandState): PaletteSource => ({
  state,
  apple: false,
  moveFolders: state.hasTargets ? folders : [],
  mailboxes: [{ email: 'me@example.org', folders }],
  folderName: (entry) => entry.displayName,
})

describe('what the palette offers', () => {
  test('with a message open: its commands with their keys, moves to its folders, and every view', () => {
    const items = paletteItems(source(busy), t)
    const byId = new Map(items.map((item) => [item.id, item]))
    expect(byId.get('command:archive')?.keys).toEqual(['e'])
    expect(byId.get('command:reply')?.keys).toEqual(['r'])
    expect(byId.get('command:settings')?.keys).toEqual([])
    expect(byId.get('move:f-junk')).toMatchObject({ label: 'commands.moveTo(Junk)', action: { kind: 'move', folderId: 'f-junk' } })
    expect(byId.get('view:f-proj')).toMatchObject({ detail: 'me@example.org', action: { kind: 'view', view: { kind: 'folder', folderId: 'f-proj' } } })
    // A folder that holds no messages is neither a move target nor a view.
    expect(byId.has('move:f-root') || byId.has('view:f-root')).toBe(false)
    // Escape's commands stay with Escape.
    expect(byId.has('command:clearSelection') || byId.has('command:back')).toBe(false)
  })

  test('without targets or an open message, the commands that need them are left out', () => {
    const ids = paletteItems(source(empty), t).map((item) => item.id)
    expect(ids).toEqual(expect.arrayContaining(['command:compose', 'command:settings', 'command:markRead', 'command:search', 'view:f-junk']))
    for (const missing of ['command:archive', 'command:reply', 'command:next', 'move:f-junk']) expect(ids).not.toContain(missing)
  })
})

describe('matching typed text', () => {
  const items = [
    { label: 'Go to Junk', detail: 'me@example.org' },
    { label: 'Move to Junk', detail: 'Junk' },
    { label: 'Move to Junction', detail: 'Projects/Junction' },
    { label: 'Archive', detail: '' },
    { label: 'Reply all', detail: '' },
  ]

  test.each([
    ['', items.map((item) => item.label)],
    ['  ', items.map((item) => item.label)],
    ['arch', ['Archive']],
    ['JUN', ['Go to Junk', 'Move to Junk', 'Move to Junction']],
    ['move jun', ['Move to Junk', 'Move to Junction']],
    ['projects', ['Move to Junction']],
    ['all', ['Reply all']],
    ['mov junk', ['Move to Junk']],
    ['nothing like it', []],
  ])('%j', (query, labels) => {
    expect(matchItems(items, query).map((item) => item.label)).toEqual(labels)
  })

  test('a label that starts with the text comes before one that only holds it', () => {
    expect(matchItems([{ label: 'Reply all', detail: '' }, { label: 'All Inboxes', detail: '' }], 'all').map((item) => item.label)).toEqual(['All Inboxes', 'Reply all'])
  })

  test('markup typed or in a folder name is only text', () => {
    const hostile = [{ label: 'Move to <img src=x onerror=alert(1)>', detail: '' }]
    expect(matchItems(hostile, '<img')).toEqual(hostile)
    expect(matchItems(hostile, '.*')).toEqual([])
  })
})
