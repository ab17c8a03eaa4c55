// Start-up marks: the moments a person waiting for their inbox cares about, recorded once per page
// load as User Timing marks so that a profiler or the start-up bench can read them afterwards.
// Recording costs a timestamp; nothing is sent anywhere.

/** The first message row has been painted (from the offline cache or the service). */
export const FIRST_ROW_MARK = 'pelimo:first-row'
/** The first row of the workspace's own list has been painted (after any snapshot of it). */
export const WORKSPACE_ROW_MARK = 'pelimo:workspace-row'
/** The first page of the list from the service has been applied. */
export const LIVE_PAGE_MARK = 'pelimo:live-page'

const recorded = new Set<string>()

export function markOnce(name: string): void {
  if (recorded.has(name)) return
  recorded.add(name)
  // The entry page's inlined painter records on its own: a mark it made stays the first.
  if (globalThis.performance?.getEntriesByName?.(name).length) return
  globalThis.performance?.mark?.(name)
}

/**
 * Marks `name` once the frame that shows the current DOM has been painted: the animation frame runs
 * just before the paint, and a task queued from it runs just after.
 */
export function markAfterPaint(name: string): void {
  if (recorded.has(name)) return
  const frame = globalThis.requestAnimationFrame
  if (!frame) return markOnce(name)
  frame(() => setTimeout(() => markOnce(name), 0))
}
