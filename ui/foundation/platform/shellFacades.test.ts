// @vitest-environment happy-dom
import { afterEach, describe, expect, test, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import { FakeBridge, settle } from './fakeBridge'

interface Facades {
  notifications: typeof import('./notifications')
  openLink: typeof import('./openLink')
  saveFile: typeof import('./saveFile')
  queue: typeof import('../appLinkQueue')
}

async function load(bridge?: FakeBridge): Promise<Facades> {
  vi.resetModules()
  if (bridge) window.__PELIMO_BRIDGE__ = bridge
  else delete window.__PELIMO_BRIDGE__
  return {
    notifications: await import('./notifications'),
    openLink: await import('./openLink'),
    saveFile: await import('./saveFile'),
    queue: await import('../appLinkQueue'),
  }
}

afterEach(() => {
  delete window.__PELIMO_BRIDGE__
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

describe('notifications in the shell', () => {
  test('asks permission once, then posts each notification with its link', async () => {
    const bridge = new FakeBridge().answer('request_apple_notifications', () => true)
    const { notifications } = await load(bridge)
    expect(notifications.notificationPermission()).toBe('default')
    await notifications.showNotification('Ann', 'Lunch?', '/mail/f1/m1')
    await notifications.showNotification('Bob', 'Re: Lunch', '/mail/f1/m2')
    expect(bridge.commands()).toEqual(['request_apple_notifications', 'send_link_notification', 'send_link_notification'])
    expect(bridge.argsOf('send_link_notification')[0]).toEqual({ title: 'Ann', body: 'Lunch?', url: '/mail/f1/m1', actionLabel: 'Open' })
    expect(notifications.notificationPermission()).toBe('granted')
  })

  test.each([
    ['en', 'Open'],
    ['ru', 'Открыть'],
  ] as const)('the open button is labelled in the UI language (%s)', async (language, label) => {
    const bridge = new FakeBridge().answer('request_apple_notifications', () => true)
    const { notifications } = await load(bridge)
    const { setLanguage } = await import('../i18n')
    setLanguage(language)
    await notifications.showNotification('Ann', 'Lunch?', '/mail/f1/m1')
    expect(bridge.argsOf('send_link_notification')[0]).toMatchObject({ actionLabel: label })
  })

  test.each([
    ['refused', () => false],
    ['failing', () => Promise.reject(new Error('worker failed'))],
  ])('a %s permission posts nothing and records "denied"', async (_name, answer) => {
    const bridge = new FakeBridge().answer('request_apple_notifications', answer)
    const { notifications } = await load(bridge)
    await notifications.showNotification('Ann', 'Lunch?', '/mail/f1/m1')
    expect(bridge.commands()).toEqual(['request_apple_notifications'])
    expect(notifications.notificationPermission()).toBe('denied')
    await expect(notifications.requestNotificationPermission()).resolves.toBe(false)
  })

  test('a notification the shell cannot deliver is dropped quietly', async () => {
    const bridge = new FakeBridge()
      .answer('request_apple_notifications', () => true)
      .answer('send_link_notification', () => Promise.reject(new Error('Could not deliver notification')))
    const { notifications } = await load(bridge)
    await expect(notifications.showNotification('Ann', 'x', '/mail/f1/m1')).resolves.toBeUndefined()
  })
})

describe('notifications in a browser', () => {
  class FakeNotification {
    static permission: NotificationPermission = 'default'
    static requested = 0
    static shown: FakeNotification[] = []
    static async requestPermission(): Promise<NotificationPermission> {
      FakeNotification.requested += 1
      FakeNotification.permission = 'granted'
      return 'granted'
    }
    onclick: (() => void) | null = null
    closed = false
    constructor(
      readonly title: string,
      readonly options: NotificationOptions,
    ) {
      FakeNotification.shown.push(this)
    }
    close(): void {
      this.closed = true
    }
  }

  test('asks once while undecided, shows with icon, badge, sound and link, and a click opens the link', async () => {
    FakeNotification.permission = 'default'
    vi.stubGlobal('Notification', FakeNotification)
    const { notifications, queue } = await load()
    await notifications.showNotification('Ann', 'Lunch?', '/mail/f1/m1')
    expect(FakeNotification.shown).toEqual([])
    await expect(notifications.requestNotificationPermission()).resolves.toBe(true)
    await notifications.requestNotificationPermission()
    expect(FakeNotification.requested).toBe(1)

    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { render: () => null } }] })
    await router.push('/mail')
    await queue.initAppLinks(router)
    await notifications.showNotification('Ann', 'Lunch?', '/mail/f1/m1')
    const [shown] = FakeNotification.shown
    expect(shown?.title).toBe('Ann')
    expect(shown?.options).toEqual({
      body: 'Lunch?',
      icon: '/apple-touch-icon.png?v=20260916-2',
      badge: '/notification-badge.png?v=20260916-2',
      silent: false,
      data: '/mail/f1/m1',
    })
    shown?.onclick?.()
    await settle()
    expect(router.currentRoute.value.fullPath).toBe('/mail/f1/m1')
    expect(shown?.closed).toBe(true)
  })

  test('without a notification interface permission is false', async () => {
    const { notifications } = await load()
    await expect(notifications.requestNotificationPermission()).resolves.toBe(false)
  })
})

describe('openLink', () => {
  test.each([
    ['an outside web link goes to the system', 'https://example.org/news', true, [{ url: 'https://example.org/news' }]],
    ['a phone link goes to the system', 'tel:+3725550100', true, [{ url: 'tel:+3725550100' }]],
    ['a script link is refused', 'javascript:alert(1)', false, []],
    ['a file link is refused', 'file:///etc/passwd', false, []],
    ['garbage is refused', 'not a link', false, []],
  ])('in the shell: %s', async (_name, url, opened, openCalls) => {
    const bridge = new FakeBridge()
    const { openLink } = await load(bridge)
    await expect(openLink.openLink(url)).resolves.toBe(opened)
    expect(bridge.argsOf('plugin:opener|open_url')).toEqual(openCalls)
  })

  test('in the shell an app link opens inside the UI and never reaches the system', async () => {
    const bridge = new FakeBridge()
    const { openLink, queue } = await load(bridge)
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { render: () => null } }] })
    await router.push('/mail')
    await queue.initAppLinks(router)
    await expect(openLink.openLink('mailto:ann@example.org?subject=Hi')).resolves.toBe(true)
    await settle()
    expect(router.currentRoute.value.fullPath).toBe('/compose?to=ann%40example.org&subject=Hi')
    expect(bridge.argsOf('plugin:opener|open_url')).toEqual([])
  })

  test('in a browser an outside link opens a new tab without opener or referrer', async () => {
    const opened = vi.spyOn(window, 'open').mockReturnValue(null)
    const { openLink } = await load()
    await expect(openLink.openLink('https://example.org/')).resolves.toBe(true)
    await expect(openLink.openLink('javascript:alert(1)')).resolves.toBe(false)
    expect(opened.mock.calls).toEqual([['https://example.org/', '_blank', 'noopener,noreferrer']])
  })
})

describe('saveFile', () => {
  test('in the shell writes the bytes to the path chosen in the save dialog', async () => {
    const bridge = new FakeBridge().answer('plugin:dialog|save', () => '/home/ann/Downloads/report.pdf')
    const { saveFile } = await load(bridge)
    const bytes = new Uint8Array([0, 1, 2, 253, 254, 255])
    await expect(saveFile.saveFile(new Blob([bytes]), 'report.pdf')).resolves.toBe(true)
    expect(bridge.argsOf('plugin:dialog|save')).toEqual([{ defaultPath: 'report.pdf' }])
    const [write] = bridge.argsOf('plugin:fs|write_file')
    expect(write?.path).toBe('/home/ann/Downloads/report.pdf')
    expect([...Buffer.from(String(write?.data), 'base64')]).toEqual([...bytes])
  })

  test('a large file is encoded whole', async () => {
    const bridge = new FakeBridge().answer('plugin:dialog|save', () => '/tmp/big.bin')
    const { saveFile } = await load(bridge)
    const bytes = new Uint8Array(200_000).map((_, i) => (i * 7) % 256)
    await saveFile.saveFile(bytes, 'big.bin')
    const [write] = bridge.argsOf('plugin:fs|write_file')
    expect(Buffer.from(String(write?.data), 'base64').equals(Buffer.from(bytes))).toBe(true)
  })

  test('cancelling the dialog writes nothing', async () => {
    const bridge = new FakeBridge().answer('plugin:dialog|save', () => null)
    const { saveFile } = await load(bridge)
    await expect(saveFile.saveFile(new Uint8Array([1]), 'a.txt')).resolves.toBe(false)
    expect(bridge.commands()).toEqual(['plugin:dialog|save'])
  })

  test('a refused write reaches the caller', async () => {
    const bridge = new FakeBridge()
      .answer('plugin:dialog|save', () => '/etc/passwd')
      .answer('plugin:fs|write_file', () => Promise.reject(new Error('path is outside the allowed scope')))
    const { saveFile } = await load(bridge)
    await expect(saveFile.saveFile(new Uint8Array([1]), 'passwd')).rejects.toThrow('outside the allowed scope')
  })

  test.each([
    ['report.pdf', 'report.pdf'],
    ['../../.bashrc', '.bashrc'],
    ['C:\\Windows\\evil.exe', 'evil.exe'],
    ['dir/', 'download'],
    ['..', 'download'],
    ['  ', 'download'],
  ])('the dialog proposes only the name of %j: %j', async (given, proposed) => {
    const { saveFile } = await load()
    expect(saveFile.suggestedFileName(given)).toBe(proposed)
  })

  test('in a browser downloads through a temporary link and revokes the address later', async () => {
    const created = vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:test/1')
    const revoked = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => undefined)
    const clicks: Array<{ href: string; download: string; attached: boolean }> = []
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicks.push({ href: this.href, download: this.download, attached: this.isConnected })
    })
    const timers: Array<[() => void, number | undefined]> = []
    vi.spyOn(window, 'setTimeout').mockImplementation(((callback: () => void, delay?: number) => {
      timers.push([callback, delay])
      return 0
    }) as typeof window.setTimeout)
    vi.stubGlobal('setTimeout', window.setTimeout)
    const { saveFile } = await load()
    await expect(saveFile.saveFile(new Uint8Array([1, 2]), 'notes.txt')).resolves.toBe(true)
    expect(created).toHaveBeenCalledTimes(1)
    expect(clicks).toEqual([{ href: 'blob:test/1', download: 'notes.txt', attached: true }])
    expect(document.querySelectorAll('a').length).toBe(0)
    expect(revoked).not.toHaveBeenCalled()
    expect(timers.map(([, delay]) => delay)).toEqual([10000])
    timers[0]?.[0]()
    expect(revoked).toHaveBeenCalledWith('blob:test/1')
  })
})
