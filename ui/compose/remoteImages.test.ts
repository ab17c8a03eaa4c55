// @vitest-environment happy-dom
import { describe, expect, test } from 'vitest'
import { hideRemoteImages, showRemoteImages } from './remoteImages'

describe('remote images in the editor', () => {
  test.each([
    ['a tracking pixel is parked', '<p>x<img src="https://t.example/p.gif" alt=""></p>', '<p>x<img alt="" data-remote-src="https://t.example/p.gif"></p>', '<p>x<img alt="" src="https://t.example/p.gif"></p>'],
    ['plain http too', '<img src="HTTP://t.example/a.png">', '<img data-remote-src="HTTP://t.example/a.png">', '<img src="HTTP://t.example/a.png">'],
    ['inline parts and data images stay', '<img src="cid:a"><img src="data:image/png;base64,AA==">', '<img src="cid:a"><img src="data:image/png;base64,AA==">', '<img src="cid:a"><img src="data:image/png;base64,AA==">'],
    ['markup without images is untouched', '<div>a &amp; b</div>', '<div>a &amp; b</div>', '<div>a &amp; b</div>'],
  ])('%s, and comes back whole', (_name, html, shown, back) => {
    expect(hideRemoteImages(html)).toBe(shown)
    expect(showRemoteImages(shown)).toBe(back)
  })
})
