// @vitest-environment happy-dom
// The sidebar's one notice: an update ready to install wins over an address still to confirm, and
// each offers its own way forward.
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, describe, expect, test, vi } from 'vitest'
import { createApp, nextTick, type App } from 'vue'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { useAuthStore } from '@/foundation/auth'
import type { User } from '@/foundation/platform/records'
import { useUiStore } from '@/foundation/ui'
import SidebarNotice from './SidebarNotice.vue'

let app: App | null = null
let router: Router

interface Situation {
  update: boolean
  updating?: boolean
  verification: boolean
  verified: boolean
}

async function mountNotice(situation: Situation): Promise<{ host: HTMLElement; install: ReturnType<typeof vi.fn> }> {
  const pinia = createPinia()
  setActivePinia(pinia)
  const empty = { template: '<div />' }
  router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/mail', component: empty }, { path: '/confirm-email', component: empty }] })
  await router.push('/mail')
  const auth = useAuthStore()
  const ui = useUiStore()
  const user: User = { id: 'u1', email: 'ann@example.com', displayName: 'Ann', emailVerified: situation.verified, isAdmin: false, settings: {} }
  auth.user = user
  auth.emailVerificationEnabled = situation.verification
  const install = vi.fn(() => Promise.resolve())
  if (situation.update) ui.update = { version: '2.3.0', install }
  ui.updating = situation.updating ?? false
  const host = document.createElement('div')
  document.body.appendChild(host)
  app = createApp(SidebarNotice).use(pinia).use(router)
  app.mount(host)
  await nextTick()
  return { host, install }
}

afterEach(() => {
  app?.unmount()
  app = null
  document.body.innerHTML = ''
})

describe('sidebar notice', () => {
  test.each([
    { name: 'an update, address confirmed', situation: { update: true, verification: true, verified: true }, shown: ['update-notice'] },
    { name: 'an update wins over an address to confirm', situation: { update: true, verification: true, verified: false }, shown: ['update-notice'] },
    { name: 'an address to confirm', situation: { update: false, verification: true, verified: false }, shown: ['verify-notice'] },
    { name: 'verification switched off', situation: { update: false, verification: false, verified: false }, shown: [] },
    { name: 'nothing to say', situation: { update: false, verification: true, verified: true }, shown: [] },
  ])('$name', async ({ situation, shown }) => {
    const { host } = await mountNotice(situation)
    expect([...host.querySelectorAll('[data-testid]')].map((el) => el.getAttribute('data-testid'))).toEqual(shown)
  })

  test('the update notice names the version and installs it; while installing its button is disabled', async () => {
    const { host, install } = await mountNotice({ update: true, verification: false, verified: true })
    expect(host.querySelector('p')?.textContent).toBe('Update 2.3.0 is available')
    const button = host.querySelector('button')!
    expect(button.textContent?.trim()).toBe('Install and restart')
    button.click()
    expect(install).toHaveBeenCalledTimes(1)

    useUiStore().updating = true
    await nextTick()
    expect(button.textContent?.trim()).toBe('Installing…')
    expect(button.disabled).toBe(true)
  })

  test('the address notice leads to the confirmation screen', async () => {
    const { host } = await mountNotice({ update: false, verification: true, verified: false })
    expect(host.querySelector('p')?.textContent).toBe('Confirm your email address')
    const button = host.querySelector('button')!
    expect(button.textContent?.trim()).toBe('Confirm your email')
    button.click()
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/confirm-email'))
  })
})
