// The first screen of the next start: what the mail workspace showed when the window was last hidden
// or the page went away (the visible rows' texts and the sidebar's labels and counts, each with its
// box and look), kept in local storage so that the entry page can paint it in its first frame,
// before any module has loaded, and the live workspace replaces it where it stands.
//
// It holds texts from strangers' mail (subjects, names, previews), never a body: the painter only
// ever sets them as text. It belongs to the session that wrote it (a fingerprint of the stored
// token): another session, and so another user, never sees it, and signing out drops it with the
// offline cache.
//
// The entry page inlines this file's painter (see `snapshotEntry.ts`), so it imports nothing that
// would run code of its own.
import { FIRST_ROW_MARK, markOnce } from './startMarks'

export const SNAPSHOT_KEY = 'pelimo.snapshot'
/** The element the snapshot is painted into, above the application until the workspace replaces it. */
export const SNAPSHOT_ID = 'startup-snapshot'
/** The token's storage key (the service client's own, which this file must not import). */
const TOKEN_STORAGE_KEY = 'pelimo.token'
/** The snapshot painted, as a User Timing mark after its frame. */
export const SNAPSHOT_MARK = 'pelimo:snapshot'

export const SNAPSHOT_VERSION = 1
/** More boxes than a tall window's sidebar and rows need: a bound on what a page may store. */
export const MAX_BOXES = 600
const MAX_TEXT = 300

/** How a box looks: its text's font and colour, its background and corners. */
export interface SnapshotStyle {
  font: string
  color: string
  background: string
  radius: string
  align: string
  /** The text's line height: a box taller than two lines of it wraps its text (a preview). */
  line: string
}

/** A box in the window (CSS pixels), with a text or only a background. */
export interface SnapshotBox {
  x: number
  y: number
  w: number
  h: number
  /** Index into `styles`. */
  s: number
  t?: string
}

export interface ScreenSnapshot {
  version: number
  /** The user whose mail it shows. */
  owner: string
  /** Fingerprint of the session's token: only that session paints it. */
  session: string
  /** The window's size when it was taken: another size would not match the workspace's layout. */
  width: number
  height: number
  theme: 'light' | 'dark'
  background: string
  styles: SnapshotStyle[]
  boxes: SnapshotBox[]
}

type Store = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>

function defaultStorage(): Store | null {
  try {
    return globalThis.localStorage ?? null
  } catch {
    return null
  }
}

/** A short fingerprint of a token (FNV-1a): enough to tell sessions apart, nothing to sign in with. */
export function sessionFingerprint(token: string): string {
  let hash = 0x811c9dc5
  for (let i = 0; i < token.length; i++) {
    hash ^= token.charCodeAt(i)
    hash = Math.imul(hash, 0x01000193)
  }
  return (hash >>> 0).toString(36) + ':' + token.length.toString(36)
}

const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value)
const isString = (value: unknown): value is string => typeof value === 'string'

function validStyle(value: unknown): value is SnapshotStyle {
  const style = value as Partial<SnapshotStyle> | null
  return (
    typeof style === 'object' &&
    style !== null &&
    isString(style.font) &&
    isString(style.color) &&
    isString(style.background) &&
    isString(style.radius) &&
    isString(style.align) &&
    isString(style.line)
  )
}

function validBox(value: unknown, styles: number): value is SnapshotBox {
  const box = value as Partial<SnapshotBox> | null
  return (
    typeof box === 'object' &&
    box !== null &&
    isNumber(box.x) &&
    isNumber(box.y) &&
    isNumber(box.w) &&
    isNumber(box.h) &&
    Number.isInteger(box.s) &&
    box.s! >= 0 &&
    box.s! < styles &&
    (box.t === undefined || isString(box.t))
  )
}

/** The stored snapshot as it stands, whole and well-formed, or null. */
function parse(text: string | null): ScreenSnapshot | null {
  if (text === null) return null
  let value: Partial<ScreenSnapshot>
  try {
    value = JSON.parse(text) as Partial<ScreenSnapshot>
  } catch {
    return null
  }
  if (typeof value !== 'object' || value === null || value.version !== SNAPSHOT_VERSION) return null
  if (!isString(value.owner) || !isString(value.session) || !isNumber(value.width) || !isNumber(value.height)) return null
  if ((value.theme !== 'light' && value.theme !== 'dark') || !isString(value.background)) return null
  if (!Array.isArray(value.styles) || !value.styles.every(validStyle)) return null
  const styles = value.styles.length
  if (!Array.isArray(value.boxes) || value.boxes.length > MAX_BOXES || !value.boxes.every((box) => validBox(box, styles))) return null
  return value as ScreenSnapshot
}

/** The stored session's token, or null. */
export function storedToken(storage: Store | null = defaultStorage()): string | null {
  try {
    return storage?.getItem(TOKEN_STORAGE_KEY) || null
  } catch {
    return null
  }
}

/** The snapshot of the session whose token is stored, or null (none, another session's, damaged). */
export function readSnapshot(storage: Store | null = defaultStorage()): ScreenSnapshot | null {
  try {
    const token = storedToken(storage)
    if (token === null) return null
    const snapshot = parse(storage!.getItem(SNAPSHOT_KEY))
    return snapshot !== null && snapshot.session === sessionFingerprint(token) ? snapshot : null
  } catch {
    return null
  }
}

/** Keeps `snapshot` for the next start; a full or blocked storage only forgets it. */
export function writeSnapshot(snapshot: ScreenSnapshot, storage: Store | null = defaultStorage()): void {
  try {
    storage?.setItem(SNAPSHOT_KEY, JSON.stringify(snapshot))
  } catch {
    dropSnapshot(storage)
  }
}

/** Forgets the snapshot (signing out, another user's cache). */
export function dropSnapshot(storage: Store | null = defaultStorage()): void {
  try {
    storage?.removeItem(SNAPSHOT_KEY)
  } catch {
    // Nothing stored can be read either.
  }
}

function afterPaint(view: Window, then: () => void): void {
  view.requestAnimationFrame(() => view.setTimeout(then, 0))
}

/**
 * Paints `snapshot` into a layer above the application and takes the splash's place. Every text is
 * set as text. Returns the layer, or null where the window's size or theme no longer match it.
 */
export function paintSnapshot(doc: Document, snapshot: ScreenSnapshot, theme: 'light' | 'dark'): HTMLElement | null {
  const view = doc.defaultView
  if (!view || snapshot.theme !== theme) return null
  if (Math.abs(view.innerWidth - snapshot.width) > 1) return null
  doc.getElementById(SNAPSHOT_ID)?.remove()
  const layer = doc.createElement('div')
  layer.id = SNAPSHOT_ID
  layer.setAttribute('aria-hidden', 'true')
  const set = (element: HTMLElement, property: string, value: string) => element.style.setProperty(property, value)
  set(layer, 'position', 'fixed')
  set(layer, 'inset', '0')
  set(layer, 'z-index', '9999')
  set(layer, 'overflow', 'hidden')
  set(layer, 'background', snapshot.background)
  set(layer, 'pointer-events', 'none')
  set(layer, 'user-select', 'none')
  for (const box of snapshot.boxes) {
    const style = snapshot.styles[box.s]!
    const element = doc.createElement('div')
    set(element, 'position', 'absolute')
    set(element, 'left', `${box.x}px`)
    set(element, 'top', `${box.y}px`)
    set(element, 'width', `${box.w}px`)
    set(element, 'height', `${box.h}px`)
    set(element, 'box-sizing', 'border-box')
    if (style.background) set(element, 'background', style.background)
    if (style.radius) set(element, 'border-radius', style.radius)
    if (box.t !== undefined) {
      set(element, 'font', style.font)
      set(element, 'color', style.color)
      set(element, 'text-align', style.align)
      const line = parseFloat(style.line)
      const wraps = Number.isFinite(line) && line > 0 && box.h >= line * 1.5
      set(element, 'line-height', wraps ? `${line}px` : `${box.h}px`)
      set(element, 'white-space', wraps ? 'normal' : 'pre')
      set(element, 'overflow-wrap', 'anywhere')
      set(element, 'overflow', 'hidden')
      set(element, 'text-overflow', 'ellipsis')
      element.textContent = box.t
    }
    layer.append(element)
  }
  doc.body.append(layer)
  doc.getElementById('startup-splash')?.remove()
  afterPaint(view, () => {
    markOnce(SNAPSHOT_MARK)
    markOnce(FIRST_ROW_MARK)
  })
  return layer
}

/** The workspace is in place: the snapshot painted at start goes (in the same frame). */
export function removeSnapshot(doc: Document = document): void {
  doc.getElementById(SNAPSHOT_ID)?.remove()
}

/** The effective theme the entry page starts in: the stored one, or the system's. */
export function startupTheme(doc: Document): 'light' | 'dark' {
  const stored = doc.documentElement.getAttribute('data-startup-theme')
  if (stored === 'light' || stored === 'dark') return stored
  return doc.defaultView?.matchMedia?.('(prefers-color-scheme: dark)').matches ? 'dark' : 'light'
}

/** Whether the page's address opens the mail workspace (a hash route in the shell, a path in a browser). */
export function opensMail(location: Location | undefined): boolean {
  if (!location) return false
  const route = location.hash.startsWith('#/') ? location.hash.slice(1) : location.pathname
  return route === '/' || route === '' || route === '/index.html' || route === '/mail' || route.startsWith('/mail/')
}

/** The entry page's part: paints the stored session's snapshot, if there is one that fits. */
export function paintStoredSnapshot(doc: Document = document): boolean {
  if (!opensMail(doc.defaultView?.location)) return false
  const snapshot = readSnapshot()
  return snapshot !== null && paintSnapshot(doc, snapshot, startupTheme(doc)) !== null
}

const TRANSPARENT = new Set(['', 'transparent', 'rgba(0, 0, 0, 0)'])

/** What the workspace shows, to capture: its regions' backgrounds, and the parts with texts. */
export interface SnapshotParts {
  owner: string
  token: string
  theme: 'light' | 'dark'
  /** Elements whose backgrounds are kept, without their texts (the panes, the list's header). */
  regions: Element[]
  /** Elements whose every text and background inside is kept (the sidebar, the visible rows). */
  content: Element[]
}

function ownText(element: Element): string {
  let text = ''
  for (const node of element.childNodes) if (node.nodeType === 3) text += node.textContent ?? ''
  return text.trim().slice(0, MAX_TEXT)
}

/** Takes a snapshot of the parts given, as the window shows them now (only what lies in it). */
export function captureSnapshot(doc: Document, parts: SnapshotParts): ScreenSnapshot | null {
  const view = doc.defaultView
  if (!view) return null
  const width = view.innerWidth
  const height = view.innerHeight
  const styles: SnapshotStyle[] = []
  const styleIndex = new Map<string, number>()
  const boxes: SnapshotBox[] = []
  const add = (element: Element, withText: boolean) => {
    if (boxes.length >= MAX_BOXES) return
    const rect = element.getBoundingClientRect()
    if (rect.width < 2 || rect.height < 2 || rect.bottom <= 0 || rect.top >= height || rect.right <= 0 || rect.left >= width) return
    const computed = view.getComputedStyle(element)
    if (computed.visibility === 'hidden' || computed.display === 'none' || Number(computed.opacity) === 0) return
    const text = withText ? ownText(element) : ''
    const background = TRANSPARENT.has(computed.backgroundColor) ? '' : computed.backgroundColor
    if (!text && !background) return
    const style: SnapshotStyle = {
      font: text ? `${computed.fontStyle} ${computed.fontWeight} ${computed.fontSize} ${computed.fontFamily}` : '',
      color: text ? computed.color : '',
      background,
      radius: background && computed.borderRadius !== '0px' ? computed.borderRadius : '',
      align: text ? computed.textAlign : '',
      line: text ? computed.lineHeight : '',
    }
    const key = JSON.stringify(style)
    let s = styleIndex.get(key)
    if (s === undefined) {
      s = styles.push(style) - 1
      styleIndex.set(key, s)
    }
    const round = (n: number) => Math.round(n * 10) / 10
    const box: SnapshotBox = { x: round(rect.left), y: round(rect.top), w: round(rect.width), h: round(rect.height), s }
    if (text) box.t = text
    boxes.push(box)
  }
  for (const region of parts.regions) add(region, false)
  for (const root of parts.content) {
    add(root, true)
    for (const element of root.querySelectorAll('*')) {
      // Texts for screen readers only are clipped to nothing and must not be painted.
      if (element.closest('.sr-only, .visually-hidden, svg')) continue
      add(element, true)
    }
  }
  const rootBackground = view.getComputedStyle(doc.body).backgroundColor
  return {
    version: SNAPSHOT_VERSION,
    owner: parts.owner,
    session: sessionFingerprint(parts.token),
    width,
    height,
    theme: parts.theme,
    background: TRANSPARENT.has(rootBackground) ? view.getComputedStyle(doc.documentElement).backgroundColor : rootBackground,
    styles,
    boxes,
  }
}
