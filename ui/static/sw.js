// The web application's service worker: it keeps the start page and the build's versioned files
// so the application opens without a connection, shows the service's push notifications while no
// tab is open, and routes a click on one into an open tab without reloading it.
//
// Nothing under /api/ is ever touched: replies there belong to one signed-in user, and a cached
// copy could be shown to the next user of the browser or served stale while offline.
/* eslint-env serviceworker */

const CACHE_NAME = 'pelimo-shell-v3'
const ICON_VERSION = '20260916-2'
const START_FILES = ['/', '/manifest.webmanifest', `/favicon.png?v=${ICON_VERSION}`]
// The build writes its script, style and other hashed files here (see the build configuration).
// The first visit's page loads before this worker controls it, so without this list the files the
// start page needs would not be in the cache after one visit.
const BUILD_FILES = self.__PELIMO_BUILD_FILES__ || []
const NOTIFICATION_ICON = `/apple-touch-icon.png?v=${ICON_VERSION}`
const NOTIFICATION_BADGE = `/notification-badge.png?v=${ICON_VERSION}`
const DEFAULT_TITLE = 'Pelimo'
const DEFAULT_TAG = 'pelimo'
const IDENTIFIER = /^[A-Za-z0-9_-]{1,128}$/
const ACK_WINDOW_MS = 1200
const OPEN_LINK_MESSAGE = 'pelimo:open-link'

function isIdentifier(value) {
  return typeof value === 'string' && IDENTIFIER.test(value)
}

/**
 * Only a complete, successful answer of this origin is kept: an error page, a redirect or a
 * partial answer stored as the start page would be what the application opens to offline.
 */
function cacheable(response) {
  return response.status === 200 && response.type === 'basic' && !response.redirected
}

async function store(key, response) {
  if (!cacheable(response)) return
  const cache = await caches.open(CACHE_NAME)
  await cache.put(key, response)
}

async function precache(path) {
  try {
    await store(path, await fetch(path, { cache: 'no-cache' }))
  } catch {
    // Offline during installation: the next visit stores it.
  }
}

self.addEventListener('install', (event) => {
  event.waitUntil(
    Promise.all([...START_FILES, ...BUILD_FILES].map(precache)).then(() => self.skipWaiting()),
  )
})

self.addEventListener('activate', (event) => {
  event.waitUntil(
    caches
      .keys()
      .then((names) => Promise.all(names.filter((name) => name !== CACHE_NAME).map((name) => caches.delete(name))))
      .then(() => self.clients.claim()),
  )
})

async function startPage(event) {
  try {
    const response = await fetch(event.request)
    // Only the application's own page stands in for every path; a JSON or image opened in a tab
    // must not become what the application starts with offline.
    if ((response.headers.get('Content-Type') || '').startsWith('text/html')) {
      event.waitUntil(store('/', response.clone()).catch(() => undefined))
    }
    return response
  } catch (error) {
    const cached = await caches.match('/', { cacheName: CACHE_NAME })
    if (cached) return cached
    throw error
  }
}

async function versionedFile(event) {
  const cached = await caches.match(event.request, { cacheName: CACHE_NAME })
  if (cached) return cached
  const response = await fetch(event.request)
  event.waitUntil(store(event.request, response.clone()).catch(() => undefined))
  return response
}

self.addEventListener('fetch', (event) => {
  const request = event.request
  if (request.method !== 'GET') return
  const url = new URL(request.url)
  if (url.origin !== self.location.origin || url.pathname.startsWith('/api/')) return
  if (request.mode === 'navigate') event.respondWith(startPage(event))
  else if (url.pathname.startsWith('/assets/')) event.respondWith(versionedFile(event))
})

/** The payload as an object; a payload that is not a JSON object becomes the body text. */
function readPayload(data) {
  if (!data) return {}
  const text = data.text()
  try {
    const value = JSON.parse(text)
    if (value !== null && typeof value === 'object' && !Array.isArray(value)) return value
  } catch {
    // not JSON: shown as text below
  }
  return { body: text }
}

function text(value) {
  return typeof value === 'string' ? value : ''
}

/** The in-app address a notification opens. */
function messageAddress(payload) {
  if (!isIdentifier(payload.id)) return '/mail'
  const folder = isIdentifier(payload.folderId) ? payload.folderId : 'inbox'
  const user = isIdentifier(payload.userId) ? `?user=${payload.userId}` : ''
  return `/mail/${folder}/${payload.id}${user}`
}

self.addEventListener('push', (event) => {
  const payload = readPayload(event.data)
  event.waitUntil(
    self.registration.showNotification(text(payload.title) || DEFAULT_TITLE, {
      body: text(payload.body),
      icon: NOTIFICATION_ICON,
      badge: NOTIFICATION_BADGE,
      tag: text(payload.id) || DEFAULT_TAG,
      data: messageAddress(payload),
    }),
  )
})

/**
 * The stored address, if it stays on this origin and names the mail workspace with at most a
 * folder and a message; anything else opens /mail.
 */
function checkedAddress(stored) {
  let url
  try {
    url = new URL(typeof stored === 'string' ? stored : '/mail', self.location.origin)
  } catch {
    return '/mail'
  }
  if (url.origin !== self.location.origin) return '/mail'
  const segments = url.pathname.split('/').slice(1)
  if (segments[0] !== 'mail' || segments.length > 3 || !segments.slice(1).every(isIdentifier)) return '/mail'
  return url.pathname + url.search
}

/** Hands the address to an open page; true when the page answers within the window. */
function deliver(client, address) {
  return new Promise((resolve) => {
    const channel = new MessageChannel()
    let settled = false
    const finish = (delivered) => {
      if (settled) return
      settled = true
      clearTimeout(timer)
      channel.port1.onmessage = null
      channel.port1.close()
      resolve(delivered)
    }
    const timer = setTimeout(() => finish(false), ACK_WINDOW_MS)
    channel.port1.onmessage = () => finish(true)
    try {
      client.postMessage({ type: OPEN_LINK_MESSAGE, url: address }, [channel.port2])
    } catch {
      finish(false)
    }
  })
}

async function openAddress(address) {
  const windows = await self.clients.matchAll({ type: 'window', includeUncontrolled: true })
  const client = windows.find((candidate) => candidate.focused) || windows[0]
  if (!client) {
    await self.clients.openWindow(address)
    return
  }
  try {
    await client.focus()
  } catch {
    // Focus is a courtesy; the page still gets the link.
  }
  if (await deliver(client, address)) return
  try {
    await client.navigate(address)
  } catch {
    // A page this worker does not control cannot be navigated from here.
    await self.clients.openWindow(address)
  }
}

self.addEventListener('notificationclick', (event) => {
  event.notification.close()
  event.waitUntil(openAddress(checkedAddress(event.notification.data)))
})
