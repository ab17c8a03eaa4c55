import { describe, expect, test } from 'vitest'
import { en } from '@/foundation/i18n/en'
import { ru } from '@/foundation/i18n/ru'
import { COMMANDS, GROUPS, keyLabels, keysFor, shortcutRows } from './commandTable'
import { decideShortcut, type ShortcutKey, type ShortcutState } from './shortcuts'

const idle: ShortcutState = {
  typing: false,
  inMenu: false,
  dialog: false,
  overlay: false,
  hasTargets: true,
  messageOpen: true,
  listEmpty: false,
  selectionSize: 0,
  onePane: false,
}

function lookup(tree: unknown, key: string): unknown {
  return key.split('.').reduce<unknown>((node, part) => (node as Record<string, unknown> | undefined)?.[part], tree)
}

describe('the command table', () => {
  test('every command and group is named in every language', () => {
    const keys = [...COMMANDS.map((entry) => entry.label), ...GROUPS.map((group) => `commands.groups.${group}`), 'commands.groups.folders']
    for (const catalogue of [en, ru]) {
      for (const key of keys) expect(typeof lookup(catalogue, key), key).toBe('string')
    }
  })

  test('no key stands for two commands that could act in the same state', () => {
    // Escape is the one key shared on purpose: its two commands need different states.
    const seen = new Map<string, string>()
    for (const entry of COMMANDS) {
      for (const key of entry.keys) {
        const id = `${entry.chord ? 'chord' : 'single'}:${entry.shift ?? 'any'}:${key}`
        if (key === 'Escape') continue
        expect(seen.get(id), id).toBeUndefined()
        seen.set(id, entry.command)
      }
    }
  })

  // Each key the table shows runs its command in a state where its need is met: the list and the
  // keyboard cannot drift apart.
  test('every listed key decides its own command', () => {
    const full: ShortcutState = { ...idle, selectionSize: 1 }
    for (const entry of COMMANDS) {
      for (const key of entry.keys) {
        const press: ShortcutKey = {
          key: entry.chord ? key.toUpperCase() : key,
          ctrlKey: entry.chord === true,
          metaKey: false,
          altKey: false,
          shiftKey: entry.shift === true || key === '?' || key === '#',
          defaultPrevented: false,
        }
        const state = entry.needs === 'onePaneMessage' ? { ...idle, onePane: true } : full
        expect(decideShortcut(press, state)?.command, `${entry.command} by ${key}`).toBe(entry.command)
      }
    }
  })
})

describe('how keys read', () => {
  test.each([
    [{ keys: ['k'], chord: true, shift: true }, false, ['Ctrl+Shift+K']],
    [{ keys: ['k'], chord: true, shift: true }, true, ['⌘⇧K']],
    [{ keys: ['d'], chord: true }, false, ['Ctrl+D']],
    [{ keys: ['ArrowDown', 'j'] }, false, ['↓', 'j']],
    [{ keys: ['#', 'Backspace', 'Delete'] }, true, ['#', '⌫', 'Del']],
  ])('%o (Apple: %s)', (entry, apple, labels) => {
    expect(keyLabels(entry, apple)).toEqual(labels)
  })

  test('a command reached by a chord and a single key shows both', () => {
    expect(keysFor('search', false)).toEqual(['Ctrl+K', '/'])
  })

  test('the shortcut list holds each keyed command once, group by group', () => {
    const rows = shortcutRows(false)
    const commands = rows.map((row) => row.command)
    expect(new Set(commands).size).toBe(commands.length)
    expect(commands).not.toContain('settings')
    expect(commands).toEqual(expect.arrayContaining(['help', 'palette', 'archive', 'reply', 'clearSelection']))
    const groupOrder = rows.map((row) => GROUPS.indexOf(row.group))
    expect(groupOrder).toEqual([...groupOrder].sort((a, b) => a - b))
  })
})
