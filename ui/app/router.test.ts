import { describe, expect, test } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import { opensOnMail } from './router'
import { routes } from './routes'

describe('opensOnMail', () => {
  test.each([
    ['/', true],
    ['/mail', true],
    ['/mail/inbox/m1', true],
    ['/no-such-screen', true],
    ['/auth', false],
    ['/settings/general', false],
    ['/admin', false],
    ['/verify?token=x', false],
  ])('%s → %s', (address, expected) => {
    const history = createMemoryHistory()
    history.replace(address)
    expect(opensOnMail(createRouter({ history, routes }))).toBe(expected)
  })
})
