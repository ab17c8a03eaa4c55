// @vitest-environment happy-dom
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { createApp, type App as VueApp } from 'vue'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import App from './App.vue'
import { useMailStore } from '@/mail/store/mail'
import { useAuthStore } from '@/foundation/auth'
import { installGuard } from '@/foundation/guard'
import type { User } from '@/foundation/platform/records'
import { routes } from './routes'
import { useUiStore } from '@/foundation/ui'

function member(id: string): User {
  return { id, email: `${id}@example.com`, displayName: '', emailVerified: true, isAdmin: false, settings: {} }
}

let app: VueApp | null = null
let router: Router

async function mountApp(): Promise<void> {
  const pinia = createPinia()
  setActivePinia(pinia)
  router = createRouter({ history: createMemoryHistory(), routes })
  installGuard(router)
  const host = document.createElement('div')
  document.body.appendChild(host)
  app = createApp(App).use(pinia).use(router)
  app.mount(host)
  // The first navigation runs the start-up check (no stored token: signed out).
  await router.isReady()
}

beforeEach(mountApp)

afterEach(() => {
  app?.unmount()
  app = null
  document.body.innerHTML = ''
})

describe('a rejected token while the application is in use', () => {
  test('clears the session and goes to sign-in with the shown path as next', async () => {
    const auth = useAuthStore()
    auth.ready = true
    auth.user = member('u1')
    await router.push('/mail/inbox/m1?user=u1')

    window.dispatchEvent(new Event('pelimo:unauthorized'))
    await vi.waitFor(() => expect(router.currentRoute.value.name).toBe('auth'))

    expect(auth.user).toBeNull()
    expect(router.currentRoute.value.name).toBe('auth')
    expect(router.currentRoute.value.query).toEqual({ next: '/mail/inbox/m1?user=u1' })
  })

  test('during the start-up check it only clears: the guard decides where to go', async () => {
    const auth = useAuthStore()
    auth.user = member('u1')
    await router.push('/mail/inbox')
    auth.ready = false
    window.dispatchEvent(new Event('pelimo:unauthorized'))
    // Long enough for a navigation (guard included) to have finished, had one been started.
    await new Promise((resolve) => setTimeout(resolve, 50))
    expect(auth.user).toBeNull()
    expect(router.currentRoute.value.fullPath).toBe('/mail/inbox')
  })
})

describe('a change of user', () => {
  test('closes the composer and the settings dialog and forgets the draft', () => {
    const auth = useAuthStore()
    const ui = useUiStore()
    auth.user = member('u1')
    ui.compose({ subject: 'Private' })
    ui.openSettings('profile')

    auth.user = member('u2')
    expect([ui.composeOpen, ui.settingsOpen, ui.composeDraft]).toEqual([false, false, {}])

    ui.compose({ subject: 'Again' })
    auth.user = null
    expect([ui.composeOpen, ui.composeDraft]).toEqual([false, {}])
  })

  test('signing in from signed out leaves an open composer alone', () => {
    const auth = useAuthStore()
    const ui = useUiStore()
    ui.compose({ subject: 'From a link' })
    auth.user = member('u1')
    expect(ui.composeOpen).toBe(true)
  })
})

describe('the mail store', () => {
  function fill(): ReturnType<typeof useMailStore> {
    const mail = useMailStore()
    mail.folders = [{ id: 'f1', accountId: 'a1', name: 'INBOX', delimiter: '/', displayName: 'Inbox', role: 'inbox', sortOrder: 0, selectable: true, unreadCount: 4 }]
    mail.loaded = true
    return mail
  }

  test.each([
    ['another user signs in', () => (useAuthStore().user = member('u2'))],
    ['the user signs out', () => useAuthStore().clear()],
    ['the token is rejected', () => window.dispatchEvent(new Event('pelimo:unauthorized'))],
  ])('is emptied when %s', (_name, change) => {
    useAuthStore().ready = true
    useAuthStore().user = member('u1')
    const mail = fill()
    change()
    expect([mail.folders, mail.loaded, mail.inboxUnread]).toEqual([[], false, 0])
  })

  test('is kept when somebody signs in from signed out', () => {
    const mail = fill()
    useAuthStore().user = member('u1')
    expect(mail.inboxUnread).toBe(4)
  })
})

test('the viewport variables are kept while the application lives and removed after', () => {
  const root = document.documentElement
  expect(root.style.getPropertyValue('--viewport-height')).toMatch(/^\d+(\.\d+)?px$/)
  expect(root.style.getPropertyValue('--safe-bottom')).not.toBe('')
  app?.unmount()
  app = null
  expect(root.style.getPropertyValue('--viewport-height')).toBe('')
  expect(root.style.getPropertyValue('--safe-bottom')).toBe('')
})
