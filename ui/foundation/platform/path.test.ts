import { describe, expect, test } from 'vitest'
import { createAdminApi } from './adminApi'
import { path } from './path'
import type { ServiceClient } from './serviceClient'

// What a request made by the URL parser sees: the path the service routes on.
const resolved = (p: string) => new URL(`/api/v1${p}`, 'https://service.example').pathname

describe('path', () => {
  test.each([
    ['a plain id', 'u_123', '/admin/users/u_123'],
    ['slashes', 'a/b', '/admin/users/a%2Fb'],
    ['steps up', '../../x', '/admin/users/..%2F..%2Fx'],
    ['steps up already encoded', '..%2F..%2Fx', '/admin/users/..%252F..%252Fx'],
    ['dots inside', 'a..b', '/admin/users/a..b'],
    ['a percent', '100%', '/admin/users/100%25'],
    ['a query', 'x?admin=1', '/admin/users/x%3Fadmin%3D1'],
    ['a fragment', 'x#y', '/admin/users/x%23y'],
    ['spaces', 'a b\tc', '/admin/users/a%20b%09c'],
    ['a backslash', '..\\x', '/admin/users/..%5Cx'],
    ['non-ASCII', 'ü', '/admin/users/%C3%BC'],
    ['a number', 7, '/admin/users/7'],
  ] as const)('%s stay in one segment', (_name, id, expected) => {
    const built = path`/admin/users/${id}`
    expect(built).toBe(expected)
    // The URL parser keeps it where it was put: under /admin/users/, as one segment.
    expect(resolved(built)).toBe(`/api/v1${expected}`)
    expect(decodeURIComponent(resolved(built).split('/').at(-1)!)).toBe(String(id))
  })

  test('every value of a path is a segment of its own', () => {
    expect(path`/mail/messages/${'m/1'}/parts/${'1.2?x'}`).toBe('/mail/messages/m%2F1/parts/1.2%3Fx')
  })

  test.each(['', '.', '..'])('"%s" is refused: it cannot be one segment', (id) => {
    expect(() => path`/admin/users/${id}`).toThrow(RangeError)
  })
})

describe('the endpoint groups', () => {
  test('send an id from the route as one segment of the endpoint it was meant for', async () => {
    const asked: string[] = []
    const client = new Proxy({} as ServiceClient, {
      get: (_target, method) => (p: string) => {
        asked.push(`${String(method)} ${p}`)
        return Promise.resolve(undefined)
      },
    })
    const admin = createAdminApi(client)
    await admin.user('../../x')
    await admin.pauseAccount('a/../../users')
    await admin.resumeAccount('b?#')
    expect(asked).toEqual([
      'get /admin/users/..%2F..%2Fx',
      'post /admin/accounts/a%2F..%2F..%2Fusers/pause',
      'post /admin/accounts/b%3F%23/resume',
    ])
  })
})
