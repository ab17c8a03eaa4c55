// @vitest-environment happy-dom
import { describe, expect, test } from 'vitest'
import { bodyLinkAction, defuseLinks } from './bodyLinks'

const BASE = 'https://mail.example.org'

describe('links clicked in a message body', () => {
  test.each([
    ['a web page opens outside', 'https://news.example.com/a', { kind: 'outside', url: 'https://news.example.com/a' }],
    ['mailto goes to the composer', 'mailto:ann@example.org?subject=Hi', { kind: 'app', link: 'mailto:ann@example.org?subject=Hi' }],
    ['a phone number goes to the system', 'tel:+3581234', { kind: 'outside', url: 'tel:+3581234' }],
    ['a phone number goes without its query', 'tel:+1?x=y', { kind: 'outside', url: 'tel:+1' }],
    ['a phone number goes without its parameters', 'TEL:+1-201-555-0123;ext=1;phone-context=x#y', { kind: 'outside', url: 'tel:+1-201-555-0123' }],
    ['an app mail link opens in the UI', 'pelimo://mail/inbox/m1', { kind: 'app', link: 'pelimo://mail/inbox/m1' }],
    ['a web link to a mail path opens in the UI', `${BASE}/mail/f1/m2`, { kind: 'app', link: `${BASE}/mail/f1/m2` }],
    ['a reset link of our origin opens outside', `${BASE}/reset?token=abcdefghij0123456789`, { kind: 'outside', url: `${BASE}/reset?token=abcdefghij0123456789` }],
    ['a prefilled compose web link opens outside', `${BASE}/compose?to=x@evil.test&body=hi`, { kind: 'outside', url: `${BASE}/compose?to=x@evil.test&body=hi` }],
    ['an app link to settings does nothing', 'pelimo://settings/profile', { kind: 'none' }],
    ['an app link to verify does nothing', 'pelimo://verify?token=abcdefghij0123456789', { kind: 'none' }],
    ['javascript does nothing', 'javascript:alert(1)', { kind: 'none' }],
    ['javascript with leading spaces does nothing', '  JaVaScRiPt:alert(1)', { kind: 'none' }],
    ['data does nothing', 'data:text/html,<script>alert(1)</script>', { kind: 'none' }],
    ['vbscript does nothing', 'vbscript:msgbox(1)', { kind: 'none' }],
    ['a relative path does nothing', '/mail/inbox', { kind: 'none' }],
    ['a fragment does nothing', '#top', { kind: 'none' }],
    ['no href does nothing', null, { kind: 'none' }],
  ])('%s', (_name, href, action) => {
    expect(bodyLinkAction(href, BASE)).toEqual(action)
  })
})

describe('links that must do nothing lose their address', () => {
  test('relative, script, data and svg links are defused; web, mail, phone and app mail links stay', () => {
    const doc = new DOMParser().parseFromString(
      '<a id="rel" href="/settings/profile">a</a><a id="up" href="../admin">b</a>' +
        '<a id="js" href=" javascript:alert(1)">c</a><a id="data" href="data:text/html,x">d</a>' +
        '<map name="m"><area id="area" href="vbscript:x"><area id="area-web" href="https://example.com/a"></map>' +
        '<svg><a id="svg" xlink:href="javascript:x"><text>e</text></a></svg>' +
        '<a id="web" href="https://news.example.com/">f</a><a id="mail" href="mailto:ann@example.org">g</a>' +
        '<a id="tel" href="tel:+358">h</a><a id="app" href="pelimo://mail/inbox/m1">i</a>' +
        '<a id="app-settings" href="pelimo://settings">j</a><a id="none">k</a>',
      'text/html',
    )
    defuseLinks(doc, BASE)
    const href = (id: string) => doc.getElementById(id)?.getAttribute('href') ?? null
    for (const id of ['rel', 'up', 'js', 'data', 'area', 'app-settings']) expect(href(id), id).toBeNull()
    expect(doc.getElementById('rel')?.getAttribute('data-inert-href')).toBe('/settings/profile')
    expect(doc.getElementById('svg')?.hasAttribute('xlink:href')).toBe(false)
    expect(href('area-web')).toBe('https://example.com/a')
    expect(href('web')).toBe('https://news.example.com/')
    expect(href('mail')).toBe('mailto:ann@example.org')
    expect(href('tel')).toBe('tel:+358')
    expect(href('app')).toBe('pelimo://mail/inbox/m1')
  })
})
