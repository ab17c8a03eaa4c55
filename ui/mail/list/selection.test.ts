import { describe, expect, test } from 'vitest'
import { actionTargets, applyClick, EMPTY_SELECTION, type BulkSelection } from './selection'

const rows = ['a', 'b', 'c', 'd', 'e']
const plain = { toggle: false, range: false }
const toggle = { toggle: true, range: false }
const range = { toggle: false, range: true }

function sel(ids: string[], anchor: string | null = null): BulkSelection {
  return { ids: new Set(ids), anchor }
}

describe('clicks on rows', () => {
  test.each([
    { case: 'plain click clears and opens', start: sel(['a', 'b'], 'a'), open: 'c', clicked: 'd', mods: plain, ids: [], anchor: 'd', opens: 'd' },
    { case: 'toggle-click with another message open selects both', start: EMPTY_SELECTION, open: 'b', clicked: 'd', mods: toggle, ids: ['b', 'd'], anchor: 'b', opens: null },
    { case: 'toggle-click can deselect the open message', start: sel(['b', 'd'], 'b'), open: 'b', clicked: 'b', mods: toggle, ids: ['d'], anchor: 'b', opens: null },
    { case: 'the open message does not come back on the next toggle', start: sel(['d'], 'b'), open: 'b', clicked: 'e', mods: toggle, ids: ['d', 'e'], anchor: 'b', opens: null },
    { case: 'toggle-click on the open message alone selects it', start: EMPTY_SELECTION, open: 'b', clicked: 'b', mods: toggle, ids: ['b'], anchor: 'b', opens: null },
    { case: 'toggle-click with nothing open', start: EMPTY_SELECTION, open: null, clicked: 'c', mods: toggle, ids: ['c'], anchor: null, opens: null },
    { case: 'shift-click from the anchor, upwards', start: sel(['d'], 'd'), open: 'a', clicked: 'b', mods: range, ids: ['b', 'c', 'd'], anchor: 'd', opens: null },
    { case: 'shift-click from the open message without an anchor', start: EMPTY_SELECTION, open: 'b', clicked: 'd', mods: range, ids: ['b', 'c', 'd'], anchor: null, opens: null },
    { case: 'shift-click without anchor or open message is a plain click', start: EMPTY_SELECTION, open: null, clicked: 'c', mods: range, ids: [], anchor: 'c', opens: 'c' },
    { case: 'shift-click from an anchor no longer listed is a plain click', start: sel([], 'gone'), open: null, clicked: 'c', mods: range, ids: [], anchor: 'c', opens: 'c' },
  ])('$case', ({ start, open, clicked, mods, ids, anchor, opens }) => {
    const outcome = applyClick(start, rows, open, clicked, mods)
    expect([...outcome.ids].sort()).toEqual(ids)
    expect(outcome.anchor).toBe(anchor)
    expect(outcome.open).toBe(opens)
  })
})

describe('action targets', () => {
  const list = [
    { id: 'a', thread: { count: 3, unread: 0, ids: ['a', 'a2', 'a3'], participants: [] } },
    { id: 'b' },
    { id: 'c', thread: { count: 1, unread: 0, ids: ['c'], participants: [] } },
  ]

  test.each([
    { case: 'selected rows widen to their conversations', selected: ['a', 'b'], open: null, targets: ['a', 'a2', 'a3', 'b'] },
    { case: 'duplicates are dropped', selected: ['a', 'a2'], open: null, targets: ['a', 'a2', 'a3'] },
    { case: 'without a selection the open message', selected: [], open: 'a', targets: ['a', 'a2', 'a3'] },
    { case: 'an open message no longer listed is itself', selected: [], open: 'z', targets: ['z'] },
    { case: 'nothing at all', selected: [], open: null, targets: [] },
  ])('$case', ({ selected, open, targets }) => {
    expect(actionTargets(new Set(selected), list, open)).toEqual(targets)
  })
})
