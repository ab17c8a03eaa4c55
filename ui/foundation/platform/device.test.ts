import { describe, expect, test } from 'vitest'
import { detectPlatform, deviceName } from './device'

const UA = {
  chromeWindows:
    'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36',
  chromeMac:
    'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36',
  edgeWindows:
    'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36 Edg/131.0.0.0',
  firefoxLinux: 'Mozilla/5.0 (X11; Linux x86_64; rv:133.0) Gecko/20100101 Firefox/133.0',
  safariIphone:
    'Mozilla/5.0 (iPhone; CPU iPhone OS 18_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.1 Mobile/15E148 Safari/604.1',
  chromeAndroid:
    'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Mobile Safari/537.36',
  webkitGtk: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15',
  unknown: 'SomeAgent/1.0',
}

describe('platform detection', () => {
  test.each([
    { ua: UA.safariIphone, native: true, expected: 'ios' },
    { ua: 'Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)', native: true, expected: 'ios' },
    { ua: UA.chromeAndroid, native: true, expected: 'android' },
    { ua: UA.chromeMac, native: true, expected: 'macos' },
    { ua: UA.chromeWindows, native: true, expected: 'windows' },
    { ua: UA.webkitGtk, native: true, expected: 'linux' },
    { ua: UA.unknown, native: true, expected: 'linux' },
    { ua: UA.chromeMac, native: false, expected: 'web' },
    { ua: UA.safariIphone, native: false, expected: 'web' },
  ])('$expected from native=$native and $ua', ({ ua, native, expected }) => {
    expect(detectPlatform(ua, native)).toBe(expected)
  })
})

describe('device names', () => {
  test.each([
    { ua: UA.chromeWindows, native: false, expected: 'Chrome on Windows' },
    { ua: UA.chromeMac, native: false, expected: 'Chrome on Mac' },
    { ua: UA.edgeWindows, native: false, expected: 'Edge on Windows' },
    { ua: UA.firefoxLinux, native: false, expected: 'Firefox on Linux' },
    { ua: UA.safariIphone, native: false, expected: 'Safari on iOS' },
    { ua: UA.chromeAndroid, native: false, expected: 'Chrome on Android' },
    { ua: UA.unknown, native: false, expected: 'Browser' },
    { ua: UA.chromeMac, native: true, expected: 'Mac' },
    { ua: UA.chromeWindows, native: true, expected: 'Windows PC' },
    { ua: UA.webkitGtk, native: true, expected: 'Linux' },
    { ua: UA.safariIphone, native: true, expected: 'iPhone' },
    { ua: UA.chromeAndroid, native: true, expected: 'Android' },
  ])('$expected for native=$native', ({ ua, native, expected }) => {
    expect(deviceName(ua, native)).toBe(expected)
  })
})
