import { afterEach, describe, expect, test } from 'vitest'
import { ServiceError } from '@/foundation/platform/serviceError'
import { setLanguage } from './index'
import { errorCodeText, errorText } from './errorText'

afterEach(() => setLanguage('en'))

describe('errorText', () => {
  test.each([
    ['auth', new ServiceError('bad login', 401, 'invalid_credentials'), 'Wrong email or password.'],
    ['auth', new ServiceError('no route', 0, 'network'), "Can't reach the server. Check your connection."],
    ['auth', new ServiceError('Teapot refused', 418, 'teapot'), 'Teapot refused'],
    ['compose', new ServiceError('mailbox full', 452, 'send_failed'), "Couldn't send: mailbox full"],
    ['addAccount', new ServiceError('IMAP said no', 502, 'connection_failed'), 'Connection failed: IMAP said no'],
    ['auth', new TypeError('boom'), 'boom'],
    ['auth', 'plain text', 'plain text'],
  ])('%s: %o', (area, error, expected) => {
    expect(errorText(area, error)).toBe(expected)
  })

  test('follows the UI language', () => {
    setLanguage('ru')
    expect(errorText('auth', new ServiceError('x', 400, 'weak_password'))).toBe('Минимум 8 символов.')
  })

  test('a code without a text gives nothing, so that callers can pick their own fallback', () => {
    expect(errorCodeText('auth', new ServiceError('x', 500, 'http_error'))).toBeUndefined()
    // Codes are looked up as catalogue keys: one that walks into another part of the tree finds nothing.
    expect(errorCodeText('auth', new ServiceError('x', 500, 'constructor'))).toBeUndefined()
  })
})
