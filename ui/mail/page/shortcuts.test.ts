import { describe, expect, test } from 'vitest'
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

const press = (key: string, mods: Partial<ShortcutKey> = {}): ShortcutKey => ({
  key,
  metaKey: false,
  ctrlKey: false,
  altKey: false,
  defaultPrevented: false,
  ...mods,
})

describe('every shortcut acts in the idle page', () => {
  test.each([
    [press('k', { metaKey: true }), 'search'],
    [press('K', { ctrlKey: true }), 'search'],
    [press('a', { ctrlKey: true }), 'selectAll'],
    [press('d', { metaKey: true }), 'markRead'],
    [press('ArrowDown'), 'next'],
    [press('j'), 'next'],
    [press('ArrowUp'), 'previous'],
    [press('k'), 'previous'],
    [press('e'), 'archive'],
    [press('#'), 'trash'],
    [press('Backspace'), 'trash'],
    [press('Delete'), 'trash'],
    [press('s'), 'toggleFlag'],
    [press('u'), 'toggleRead'],
    [press('r'), 'reply'],
    [press('a'), 'replyAll'],
    [press('f'), 'forward'],
    [press('c'), 'compose'],
    [press('m'), 'move'],
    [press('v'), 'move'],
    [press('/'), 'search'],
  ])('%o gives %s', (key, command) => {
    expect(decideShortcut(key, idle)).toEqual({ command, preventDefault: true })
  })
})

describe('when keys do nothing', () => {
  test.each([
    ['a capital letter', press('E'), idle],
    ['typing in a field', press('e'), { ...idle, typing: true }],
    ['select all while typing', press('a', { metaKey: true }), { ...idle, typing: true }],
    ['mark read in a dialog', press('d', { ctrlKey: true }), { ...idle, dialog: true }],
    ['the composer is open', press('c'), { ...idle, dialog: true }],
    ['the move dialog is open', press('j'), { ...idle, overlay: true }],
    ['Alt is held', press('e', { altKey: true }), idle],
    ['Control with a single key', press('e', { ctrlKey: true }), idle],
    ['already handled', press('e', { defaultPrevented: true }), idle],
    ['inside a menu', press('k', { metaKey: true }), { ...idle, inMenu: true }],
    ['archive without targets', press('e'), { ...idle, hasTargets: false }],
    ['reply without an open message', press('r'), { ...idle, messageOpen: false }],
    ['next in an empty list', press('j'), { ...idle, listEmpty: true }],
    ['Escape on a desktop without a selection', press('Escape'), idle],
  ])('%s', (_name, key, state) => {
    expect(decideShortcut(key, state)).toBeNull()
  })

  test('the search key works while typing and in a dialog', () => {
    expect(decideShortcut(press('k', { metaKey: true }), { ...idle, typing: true, dialog: true })?.command).toBe('search')
  })
})

describe('Escape', () => {
  test.each([
    [{ ...idle, selectionSize: 2 }, 'clearSelection'],
    [{ ...idle, selectionSize: 2, onePane: true }, 'clearSelection'],
    [{ ...idle, onePane: true }, 'back'],
  ])('%o', (state, command) => {
    expect(decideShortcut(press('Escape'), state)).toEqual({ command, preventDefault: false })
  })
})

describe('the command dialogs', () => {
  test.each([
    [press('?', { shiftKey: true }), idle, 'help'],
    [press('K', { ctrlKey: true, shiftKey: true }), idle, 'palette'],
    [press('K', { metaKey: true, shiftKey: true }), { ...idle, hasTargets: false, messageOpen: false, listEmpty: true }, 'palette'],
  ])('%o opens %s', (key, state, command) => {
    expect(decideShortcut(key, state)).toEqual({ command, preventDefault: true })
  })

  test.each([
    ['typing in a field', press('?', { shiftKey: true }), { ...idle, typing: true }],
    ['the composer is open', press('?', { shiftKey: true }), { ...idle, dialog: true }],
    ['the palette while typing', press('K', { ctrlKey: true, shiftKey: true }), { ...idle, typing: true }],
    ['the palette from the composer', press('K', { ctrlKey: true, shiftKey: true }), { ...idle, dialog: true }],
  ])('not while %s', (_name, key, state) => {
    expect(decideShortcut(key, state)).toBeNull()
  })
})
