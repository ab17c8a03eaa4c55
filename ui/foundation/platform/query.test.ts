import { expect, test } from 'vitest'
import { queryString } from './query'

test.each([
  ['nothing set', [['a', undefined], ['b', false], ['c', ''], ['d', null]], [], ''],
  ['true as 1, numbers as text, order kept', [['z', true], ['a', 0], ['m', 'x']], [], '?z=1&a=0&m=x'],
  ['always-sent empty values', [['q', ''], ['limit', 50], ['before', undefined]], ['q', 'limit'], '?q=&limit=50'],
  ['reserved characters and spaces encoded', [['q', 'a b&c=d#e+f/ü']], [], '?q=a%20b%26c%3Dd%23e%2Bf%2F%C3%BC'],
] as const)('%s', (_name, pairs, always, expected) => {
  expect(queryString(pairs, always)).toBe(expected)
})
