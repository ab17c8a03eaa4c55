import { describe, expect, it } from 'vitest'
import { adminView } from './sections'

describe('adminView', () => {
  it.each([
    [undefined, undefined, { section: 'overview', userId: '' }],
    ['', '', { section: 'overview', userId: '' }],
    ['bogus', 'u1', { section: 'overview', userId: '' }],
    ['users', undefined, { section: 'users', userId: '' }],
    ['users', 'u1', { section: 'users', userId: 'u1' }],
    ['events', 'u1', { section: 'events', userId: '' }],
    ['sync', undefined, { section: 'sync', userId: '' }],
    [['users'], ['u2'], { section: 'users', userId: 'u2' }],
  ])('section %j with id %j shows %j', (section, id, expected) => {
    expect(adminView(section, id)).toEqual(expected)
  })
})
