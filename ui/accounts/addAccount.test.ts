import { describe, expect, test } from 'vitest'
import { ServiceError } from '@/foundation/platform/serviceError'
import { setLanguage } from '@/foundation/i18n'
import { creationBody, formFailure, noteTexts, providerLabel, startImap, startSmtp, type AddAccountInput } from './addAccount'

function input(over: Partial<AddAccountInput> = {}): AddAccountInput {
  return { email: ' me@example.test ', password: ' pass word ', label: '', withServers: false, imap: startImap(), smtp: startSmtp(), ...over }
}

describe('the creation body', () => {
  test('address trimmed, password exactly as typed, empty label omitted, no servers unless known', () => {
    expect(creationBody(input())).toEqual({ email: 'me@example.test', password: ' pass word ' })
    expect(creationBody(input({ label: '   ' }))).toEqual({ email: 'me@example.test', password: ' pass word ' })
    expect(creationBody(input({ label: ' Work ' })).displayName).toBe('Work')
  })

  test('servers travel as copies with numeric ports', () => {
    const imap = { host: 'imap.example.test', port: '143', security: 'starttls' as const, username: 'me' }
    const body = creationBody(input({ withServers: true, imap }))
    expect(body.imap).toEqual({ host: 'imap.example.test', port: 143, security: 'starttls', username: 'me' })
    expect(body.smtp).toEqual({ host: '', port: 465, security: 'tls', username: '' })
    expect(body.imap).not.toBe(imap)
  })
})

describe('provider labels and notes', () => {
  test.each([
    [{ provider: 'gmail' }, 'Gmail'],
    [{ provider: 'webde' }, 'WEB.DE'],
    [{ provider: 'someprovider' }, 'someprovider'],
    [{ provider: '' }, 'your mail server'],
    [null, 'your mail server'],
  ])('%j reads %s', (reply, label) => {
    setLanguage('en')
    expect(providerLabel(reply)).toBe(label)
  })

  test('note keys map to their texts', () => {
    setLanguage('en')
    const server = { host: 'mail.example.test', port: 993, security: 'tls' as const, username: '' }
    const notes = noteTexts({ provider: 'gmail', notes: ['app_password_required', 'unsupported_provider'], imap: server, smtp: server })
    expect(notes[0]).toMatch(/app password/)
    expect(notes[1]).toBe('This provider does not offer IMAP access.')
  })
})

describe('what a failure shows', () => {
  test.each([
    ['autoconfig_failed', "Couldn't detect settings automatically. Enter them manually.", true],
    ['not_found', 'No such thing', true],
    ['connection_failed', 'Connection failed: No such thing', false],
    ['account_exists', 'This mailbox is already added.', false],
    ['rate_limited', 'No such thing', false],
  ])('code %s', (code, text, openManual) => {
    setLanguage('en')
    expect(formFailure(new ServiceError('No such thing', 400, code))).toEqual({ text, openManual })
  })

  test('a plain error shows its text', () => {
    expect(formFailure(new Error('boom'))).toEqual({ text: 'boom', openManual: false })
  })
})
