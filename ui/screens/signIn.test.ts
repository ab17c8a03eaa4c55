import { describe, expect, test } from 'vitest'
import { codeDigits, serverLabel, singleQuery } from './signIn'

describe('codeDigits', () => {
  test.each([
    ['123456', '123456'],
    ['12 34-56', '123456'],
    ['1a2b3c4d5e6f7g', '123456'],
    ['12-34 5x6 7', '123456'],
    ['１２３', ''], // full-width digits are not the ASCII code the service checks
    ['abc', ''],
    ['', ''],
    ['007', '007'],
  ])('%j keeps %j', (typed, kept) => {
    expect(codeDigits(typed)).toBe(kept)
  })
})

describe('singleQuery', () => {
  test.each([
    ['abc', 'abc'],
    [['a', 'b'], ''],
    [null, ''],
    [undefined, ''],
  ])('%j gives %j', (value, expected) => {
    expect(singleQuery(value)).toBe(expected)
  })
})

describe('serverLabel', () => {
  test.each([
    ['https://mail.example.com', false, 'https://mail.example.com'],
    ['https://mail.example.com', true, 'https://mail.example.com'],
    ['', false, 'http://127.0.0.1:8787'],
    ['', true, '—'],
  ])('%j (shell: %s) reads %j', (server, native, expected) => {
    expect(serverLabel(server, native, 'http://127.0.0.1:8787')).toBe(expected)
  })
})
