import { describe, expect, test } from 'vitest'
import { messageFromRoute, routeFor, viewFromRoute } from './mailRoute'

describe('mail route and view', () => {
  test.each([
    [{}, { kind: 'unified', role: 'inbox' }, null],
    [{ folder: 'inbox', message: 'm1' }, { kind: 'unified', role: 'inbox' }, 'm1'],
    [{ folder: 'flagged' }, { kind: 'unified', role: 'flagged' }, null],
    [{ folder: 'f-42', message: '' }, { kind: 'folder', folderId: 'f-42' }, null],
    [{ folder: ['f-1'], message: ['m-9'] }, { kind: 'folder', folderId: 'f-1' }, 'm-9'],
  ])('%o', (params, view, message) => {
    expect(viewFromRoute(params)).toEqual(view)
    expect(messageFromRoute(params)).toBe(message)
  })

  test.each([
    [{ kind: 'unified', role: 'inbox' } as const, 'm1', { folder: 'inbox', message: 'm1' }],
    [{ kind: 'unified', role: 'flagged' } as const, null, { folder: 'flagged', message: '' }],
    [{ kind: 'folder', folderId: 'f-7' } as const, null, { folder: 'f-7', message: '' }],
  ])('route of %o', (view, message, params) => {
    expect(routeFor(view, message)).toEqual({ name: 'mail', params })
  })
})
