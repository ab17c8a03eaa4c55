// What a start shows from the offline cache before the service has answered: the workspace filled
// while the page's code still loads, and the first rows of a view's cached list standing in for the
// whole of it, which is read only when the service cannot be reached.
import type { Folder, MailAccount } from '../../foundation/platform/records'
import type { MailContext } from './context'
import { listHeadKey } from './offlineCache'
import type { Row } from './rows'
import { listCacheKey, type View } from './views'

// Rows on screen that are only the first rows of a cached list, as a start shows them.
const cachedHeads = new WeakSet<readonly Row[]>()

export function rememberHead(rows: readonly Row[]): void {
  cachedHeads.add(rows)
}

export function isCachedHead(rows: readonly Row[]): boolean {
  return cachedHeads.has(rows)
}

/**
 * Without the service the cached list is all there is: the rest of it replaces its first rows, unless
 * anything changed the rows on screen meanwhile.
 */
export async function showWholeCachedList(ctx: MailContext, generation: number, key: string): Promise<void> {
  const head = ctx.items.value
  if (!cachedHeads.has(head)) return
  const whole = await ctx.cache().get<Row[]>(key)
  if (generation !== ctx.generation.list || ctx.items.value !== head || ctx.rows.key !== key) return
  if (Array.isArray(whole) && whole.length > head.length) ctx.items.value = whole
}

/**
 * Shows what the offline cache holds for `view` (accounts, folders and the view's first rows) while
 * the page's code is still loading, so that the page's first render already holds the inbox. Nothing
 * is replaced that something else has filled meanwhile. The rows are provisional: they are not the
 * view's rows on record until the page's first reload of the view takes them over and asks the
 * service, so nothing is written back to the cache from them before that.
 */
export async function showCached(ctx: MailContext, view: View): Promise<void> {
  const session = ctx.generation.session
  const list = ctx.generation.list
  const cache = ctx.cache()
  const key = listCacheKey(view, ctx.threadsOn.value)
  for (const part of ['accounts', 'folders', listHeadKey(key)]) cache.readAhead(part)
  const [accounts, folders, rows] = await Promise.all([
    cache.get<MailAccount[]>('accounts'),
    cache.get<Folder[]>('folders'),
    cache.getListHead<Row>(key),
  ])
  if (session !== ctx.generation.session || ctx.loaded.value) return
  if (!Array.isArray(accounts) || accounts.length === 0 || !Array.isArray(folders)) return
  ctx.accounts.value = accounts
  ctx.folders.value = folders
  ctx.loaded.value = true
  if (list !== ctx.generation.list || ctx.items.value.length > 0 || !Array.isArray(rows) || rows.length === 0) return
  ctx.selection.value = view
  ctx.items.value = rows
  cachedHeads.add(rows)
}
