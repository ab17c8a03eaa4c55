// @vitest-environment happy-dom
import { beforeEach, describe, expect, test } from 'vitest'
import {
  dropSnapshot,
  MAX_BOXES,
  paintSnapshot,
  paintStoredSnapshot,
  readSnapshot,
  removeSnapshot,
  SNAPSHOT_ID,
  SNAPSHOT_KEY,
  sessionFingerprint,
  writeSnapshot,
  type ScreenSnapshot,
} from './snapshot'

const TOKEN = 'token-of-ada'
const HOSTILE = [
  '<img src=x onerror="window.__pwned=1">',
  '</script><script>window.__pwned=1</script>',
  '"><svg onload=window.__pwned=1>',
  '&lt;b&gt;entity&lt;/b&gt; & <b>bold</b>',
  '\u202eRTL override',
]

function snapshot(changes: Partial<ScreenSnapshot> = {}): ScreenSnapshot {
  return {
    version: 1,
    owner: 'user-ada',
    session: sessionFingerprint(TOKEN),
    width: window.innerWidth,
    height: window.innerHeight,
    theme: 'light',
    background: 'rgb(253, 252, 251)',
    styles: [
      { font: 'normal 500 13px sans-serif', color: 'rgb(55, 53, 47)', background: '', radius: '', align: 'start', line: '19px' },
      { font: '', color: '', background: 'rgb(240, 240, 240)', radius: '8px', align: '', line: '' },
    ],
    boxes: [
      { x: 0, y: 0, w: 240, h: 800, s: 1 },
      { x: 16, y: 60, w: 180, h: 19, s: 0, t: 'Inbox' },
      ...HOSTILE.map((t, i) => ({ x: 260, y: 100 + 86 * i, w: 300, h: 19, s: 0, t })),
      { x: 260, y: 700, w: 300, h: 38, s: 0, t: 'A preview of two lines' },
    ],
    ...changes,
  }
}

beforeEach(() => {
  localStorage.clear()
  document.documentElement.removeAttribute('data-startup-theme')
  document.body.innerHTML = '<div id="startup-splash"></div><div id="app"></div>'
  delete (window as { __pwned?: number }).__pwned
  window.history.replaceState(null, '', '/')
})

describe('the stored snapshot', () => {
  test('is read back for the session that wrote it only', () => {
    localStorage.setItem('pelimo.token', TOKEN)
    writeSnapshot(snapshot())
    expect(readSnapshot()?.owner).toBe('user-ada')
    // Another session (another sign-in, another user) on this device sees none of it.
    localStorage.setItem('pelimo.token', 'token-of-bob')
    expect(readSnapshot()).toBeNull()
    localStorage.removeItem('pelimo.token')
    expect(readSnapshot()).toBeNull()
  })

  test('is gone once dropped', () => {
    localStorage.setItem('pelimo.token', TOKEN)
    writeSnapshot(snapshot())
    dropSnapshot()
    expect(localStorage.getItem(SNAPSHOT_KEY)).toBeNull()
    expect(readSnapshot()).toBeNull()
  })

  test.each([
    ['not JSON', '{'],
    ['another version', JSON.stringify(snapshot({ version: 2 }))],
    ['a style index out of range', JSON.stringify(snapshot({ boxes: [{ x: 0, y: 0, w: 1, h: 1, s: 9 }] }))],
    ['a box with a text that is no string', JSON.stringify(snapshot({ boxes: [{ x: 0, y: 0, w: 1, h: 1, s: 0, t: { html: '<b>' } as unknown as string }] }))],
    ['a position that is no number', JSON.stringify(snapshot({ boxes: [{ x: '1px; background:url(x)' as unknown as number, y: 0, w: 1, h: 1, s: 0 }] }))],
    ['too many boxes', JSON.stringify(snapshot({ boxes: Array.from({ length: MAX_BOXES + 1 }, () => ({ x: 0, y: 0, w: 1, h: 1, s: 0 })) }))],
  ])('is refused when damaged: %s', (_name, text) => {
    localStorage.setItem('pelimo.token', TOKEN)
    localStorage.setItem(SNAPSHOT_KEY, text)
    expect(readSnapshot()).toBeNull()
    expect(paintStoredSnapshot(document)).toBe(false)
  })
})

describe('painting the snapshot', () => {
  test('sets hostile subjects as text, never as markup', () => {
    const layer = paintSnapshot(document, snapshot(), 'light')!
    expect(layer).not.toBeNull()
    const texts = [...layer.children].map((child) => child.textContent).filter(Boolean)
    expect(texts).toEqual(['Inbox', ...HOSTILE, 'A preview of two lines'])
    expect(layer.querySelectorAll('img, script, svg, b')).toHaveLength(0)
    expect((window as { __pwned?: number }).__pwned).toBeUndefined()
  })

  test('keeps a one-line text on its line and wraps a text two lines tall', () => {
    const layer = paintSnapshot(document, snapshot(), 'light')!
    const [subject, preview] = [layer.children[2] as HTMLElement, layer.lastElementChild as HTMLElement]
    expect([subject.style.whiteSpace, subject.style.lineHeight]).toEqual(['pre', '19px'])
    expect([preview.style.whiteSpace, preview.style.lineHeight]).toEqual(['normal', '19px'])
  })

  test('takes the splash’s place and is removed by the workspace', () => {
    paintSnapshot(document, snapshot(), 'light')
    expect(document.getElementById('startup-splash')).toBeNull()
    expect(document.getElementById(SNAPSHOT_ID)?.getAttribute('aria-hidden')).toBe('true')
    removeSnapshot(document)
    expect(document.getElementById(SNAPSHOT_ID)).toBeNull()
  })

  test.each([
    ['another theme', snapshot({ theme: 'dark' })],
    ['another window width', snapshot({ width: window.innerWidth + 200 })],
  ])('is left out for %s, and the splash stays', (_name, stored) => {
    expect(paintSnapshot(document, stored, 'light')).toBeNull()
    expect(document.getElementById('startup-splash')).not.toBeNull()
    expect(document.getElementById(SNAPSHOT_ID)).toBeNull()
  })

  test.each([
    ['/', true],
    ['/mail/inbox', true],
    ['/#/mail/inbox', true],
    ['/auth', false],
    ['/#/auth', false],
    ['/settings/account', false],
    ['/mailboxes', false],
  ])('at start is painted for a route of the mail workspace only (%s)', (address, painted) => {
    localStorage.setItem('pelimo.token', TOKEN)
    document.documentElement.setAttribute('data-startup-theme', 'light')
    writeSnapshot(snapshot())
    window.history.replaceState(null, '', address)
    expect(paintStoredSnapshot(document)).toBe(painted)
    expect(document.getElementById(SNAPSHOT_ID) !== null).toBe(painted)
  })
})
