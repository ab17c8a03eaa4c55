// A list that loads in pages of a fixed size: fresh loads replace it, continued loads append.
// Each load is numbered; a reply to a load that a newer one superseded (a search typed further,
// another type chosen) is dropped, so an old page can never land under a new filter.
import { ref, type Ref } from 'vue'

export interface PagedList<T> {
  items: Ref<T[]>
  loading: Ref<boolean>
  error: Ref<string>
  exhausted: Ref<boolean>
  /** Replaces the list with its first page. */
  reload(): Promise<void>
  /** Appends the page after the last item. */
  loadMore(): Promise<void>
}

export interface PagedListOptions<T> {
  pageSize: number
  /** Fetches one page; `after` is the last item shown, absent for a fresh load. */
  fetchPage(after: T | undefined): Promise<T[]>
  errorText(error: unknown): string
}

export function usePagedList<T>(options: PagedListOptions<T>): PagedList<T> {
  const items = ref<T[]>([]) as Ref<T[]>
  const loading = ref(false)
  const error = ref('')
  const exhausted = ref(false)
  let generation = 0

  async function load(fresh: boolean): Promise<void> {
    const mine = ++generation
    const after = fresh ? undefined : items.value[items.value.length - 1]
    loading.value = true
    error.value = ''
    try {
      const page = await options.fetchPage(after)
      if (mine !== generation) return
      items.value = fresh ? page : [...items.value, ...page]
      exhausted.value = page.length < options.pageSize
    } catch (failure) {
      if (mine !== generation) return
      error.value = options.errorText(failure)
    } finally {
      if (mine === generation) loading.value = false
    }
  }

  return {
    items,
    loading,
    error,
    exhausted,
    reload: () => load(true),
    loadMore: () => (loading.value || exhausted.value ? Promise.resolve() : load(false)),
  }
}
