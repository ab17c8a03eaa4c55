import { describe, expect, test } from 'vitest'
import { codeDigits, parseServerField, serverLabel, singleQuery } from './signIn'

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

describe('parseServerField', () => {
  test.each([
    ['', { kind: 'default' }],
    ['   ', { kind: 'default' }],
    ['https://mail.example.com', { kind: 'origin', origin: 'https://mail.example.com', insecure: false }],
    ['  HTTPS://Mail.Example.com:8443///  ', { kind: 'origin', origin: 'https://mail.example.com:8443', insecure: false }],
    ['https://mail.example.com:443/', { kind: 'origin', origin: 'https://mail.example.com', insecure: false }],
    ['http://127.0.0.1:8787', { kind: 'origin', origin: 'http://127.0.0.1:8787', insecure: false }],
    ['http://localhost:8787/', { kind: 'origin', origin: 'http://localhost:8787', insecure: false }],
    ['http://[::1]:8787', { kind: 'origin', origin: 'http://[::1]:8787', insecure: false }],
    ['http://mail.example.com', { kind: 'origin', origin: 'http://mail.example.com', insecure: true }],
    ['http://192.168.1.20:8080', { kind: 'origin', origin: 'http://192.168.1.20:8080', insecure: true }],
    ['http://127.evil.example.com', { kind: 'origin', origin: 'http://127.evil.example.com', insecure: true }],
    ['mail.example.com', { kind: 'invalid', reason: 'scheme' }],
    ['ftp://mail.example.com', { kind: 'invalid', reason: 'scheme' }],
    ['javascript:alert(1)', { kind: 'invalid', reason: 'scheme' }],
    ['//mail.example.com', { kind: 'invalid', reason: 'scheme' }],
    ['https://mail.example.com/api/v1', { kind: 'invalid', reason: 'path' }],
    ['https://mail.example.com/?x=1', { kind: 'invalid', reason: 'path' }],
    ['https://mail.example.com#frag', { kind: 'invalid', reason: 'path' }],
    ['https://user:secret@mail.example.com', { kind: 'invalid', reason: 'malformed' }],
    ['https://', { kind: 'invalid', reason: 'malformed' }],
    ['https://exa mple.com', { kind: 'invalid', reason: 'malformed' }],
  ])('%j reads as %j', (text, expected) => {
    expect(parseServerField(text)).toEqual(expected)
  })
})
