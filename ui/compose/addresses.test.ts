import { describe, expect, test } from 'vitest'
import { addAddresses, parseAddress, parseAddresses, splitPieces } from './addresses'

describe('parseAddresses', () => {
  test.each([
    [
      'quoted name, comma, bare address, semicolon',
      '"Ann Lee" <ann@example.com>, bob@example.org;',
      [{ name: 'Ann Lee', email: 'ann@example.com' }, { name: '', email: 'bob@example.org' }],
      [],
    ],
    ['a comma inside quotes belongs to the name', '"Smith, John" <j@x.com>', [{ name: 'Smith, John', email: 'j@x.com' }], []],
    ['line breaks and runs of separators', 'a@x.io\r\n\n;; ,b@y.io', [{ name: '', email: 'a@x.io' }, { name: '', email: 'b@y.io' }], []],
    ['unquoted name, spaces in brackets', 'Bob Ray   < bob@r.ay >', [{ name: 'Bob Ray', email: 'bob@r.ay' }], []],
    ['a bare bracketed address', '<c@d.ee>', [{ name: '', email: 'c@d.ee' }], []],
    ['invalid pieces are kept as typed', 'ann@example.com, not an address, x@y', [{ name: '', email: 'ann@example.com' }], ['not an address', 'x@y']],
    ['a word without @', 'word', [], ['word']],
    ['no top-level domain', 'a@b', [], ['a@b']],
    ['two @', 'a@b@c.d', [], ['a@b@c.d']],
    ['empty brackets', 'Name <>', [], ['Name <>']],
    ['a name holding ">"', '"a>b" <ab@c.de>', [{ name: 'a>b', email: 'ab@c.de' }], []],
  ])('%s', (_name, text, addresses, rest) => {
    expect(parseAddresses(text)).toEqual({ addresses, rest })
  })

  test('splitting ignores empty pieces and trims', () => {
    expect(splitPieces('  a , ;\n b  ')).toEqual(['a', 'b'])
  })

  test('a piece ending in ">" without a usable "<" is a bare e-mail', () => {
    expect(parseAddress('x@y.z>')).toBeNull()
  })
})

describe('addAddresses', () => {
  const row = [{ name: 'Ann', email: 'Ann@Example.com' }]

  test.each([
    ['an address already in the row, in another case, changes nothing', [{ name: '', email: 'ann@example.COM' }], null],
    [
      'new ones follow the existing chips, repeats in the batch skipped',
      [
        { name: 'B', email: 'b@x.io' },
        { name: 'B again', email: 'B@X.IO' },
        { name: 'C', email: 'c@x.io' },
      ],
      [row[0], { name: 'B', email: 'b@x.io' }, { name: 'C', email: 'c@x.io' }],
    ],
    ['nothing given', [], null],
  ])('%s', (_name, added, expected) => {
    const before = JSON.stringify(row)
    expect(addAddresses(row, added)).toEqual(expected)
    expect(JSON.stringify(row)).toBe(before)
  })
})
