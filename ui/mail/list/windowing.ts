// The arithmetic of the windowed message list: which rows exist in the page, how much space stands
// in for the others, and where to scroll to reveal a row. Rows all have one pitch (height + gap).

/** Rows kept on each side of the visible ones, so a fast scroll rarely shows blank space. */
export const OVERSCAN = 8
/** Space between two rows. */
export const ROW_GAP = 2

/** The pitch assumed before a row was measured, from the number of preview lines. */
export function estimatedPitch(previewLines: number): number {
  return 46 + 15 * previewLines + 8 + ROW_GAP
}

/**
 * The pitch after measuring a rendered row of `height` px: taken when it is plausible (over
 * 20 px) and differs noticeably, so sub-pixel jitter never re-lays the whole list.
 */
export function measuredPitch(current: number, height: number): number {
  const candidate = height + ROW_GAP
  return height > 20 && Math.abs(candidate - current) > 0.5 ? candidate : current
}

export interface RowWindow {
  /** First rendered row. */
  first: number
  /** One past the last rendered row. */
  last: number
  /** Height of the spacer before the rendered rows. */
  before: number
  /** Height of the spacer after them. */
  after: number
}

export function rowWindow(scrollTop: number, viewportHeight: number, pitch: number, count: number, overscan = OVERSCAN): RowWindow {
  const top = Math.max(0, scrollTop)
  const first = Math.min(count, Math.max(0, Math.floor(top / pitch) - overscan))
  const last = Math.max(first, Math.min(count, Math.ceil((top + viewportHeight) / pitch) + overscan))
  return { first, last, before: first * pitch, after: Math.max(0, (count - last) * pitch) }
}

/**
 * The scroll offset that brings row `index` fully into view with the least movement, or null when
 * it is already fully visible.
 */
export function revealOffset(scrollTop: number, viewportHeight: number, index: number, pitch: number): number | null {
  const top = index * pitch
  const bottom = top + pitch
  if (top < scrollTop) return top
  if (bottom > scrollTop + viewportHeight) return Math.max(0, bottom - viewportHeight)
  return null
}

/** How many rows a PageUp/PageDown moves: the rows that fit in the viewport, at least one. */
export function rowsPerPage(viewportHeight: number, pitch: number): number {
  return Math.max(1, Math.floor(viewportHeight / pitch))
}

/** The row a navigation key leads to from `index`, or null for other keys. */
export function rowForKey(key: string, index: number, count: number, perPage: number): number | null {
  if (count === 0) return null
  const from = index < 0 ? -1 : Math.min(index, count - 1)
  let to: number
  switch (key) {
    case 'ArrowDown':
      to = from + 1
      break
    case 'ArrowUp':
      to = from < 0 ? 0 : from - 1
      break
    case 'Home':
      to = 0
      break
    case 'End':
      to = count - 1
      break
    case 'PageDown':
      to = from + perPage
      break
    case 'PageUp':
      to = from - perPage
      break
    default:
      return null
  }
  return Math.min(count - 1, Math.max(0, to))
}

/** Paging zone: the next page is wanted while the end of the rows is this close to the view. */
export const PAGING_ZONE = 400

export function sentinelInZone(sentinelTop: number, scrollTop: number, viewportHeight: number, zone = PAGING_ZONE): boolean {
  return sentinelTop - (scrollTop + viewportHeight) <= zone
}
