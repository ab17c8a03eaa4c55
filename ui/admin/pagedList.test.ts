import { describe, expect, it } from 'vitest'
import { usePagedList } from './pagedList'

interface Row {
  id: number
}

/** A page source whose replies the test releases in any order. */
function deferredSource() {
  const calls: Array<{ after: Row | undefined; resolve: (rows: Row[]) => void; reject: (e: unknown) => void }> = []
  const fetchPage = (after: Row | undefined) =>
    new Promise<Row[]>((resolve, reject) => calls.push({ after, resolve, reject }))
  return { calls, fetchPage }
}

const rows = (from: number, n: number): Row[] => Array.from({ length: n }, (_, i) => ({ id: from + i }))

describe('usePagedList', () => {
  it.each([
    [3, false],
    [2, true],
  ])('a page of %i with page size 3 leaves exhausted = %s', async (size, exhausted) => {
    const source = deferredSource()
    const list = usePagedList({ pageSize: 3, fetchPage: source.fetchPage, errorText: String })
    const done = list.reload()
    source.calls[0]!.resolve(rows(1, size))
    await done
    expect(list.exhausted.value).toBe(exhausted)
    expect(list.loading.value).toBe(false)
  })

  it('continues after the last item shown and appends', async () => {
    const source = deferredSource()
    const list = usePagedList({ pageSize: 2, fetchPage: source.fetchPage, errorText: String })
    let done = list.reload()
    source.calls[0]!.resolve(rows(1, 2))
    await done
    done = list.loadMore()
    expect(source.calls[1]!.after).toEqual({ id: 2 })
    source.calls[1]!.resolve(rows(3, 1))
    await done
    expect(list.items.value.map((r) => r.id)).toEqual([1, 2, 3])
    expect(list.exhausted.value).toBe(true)
    // Exhausted: no further request.
    await list.loadMore()
    expect(source.calls).toHaveLength(2)
  })

  it('drops the reply of a superseded load, whichever order they arrive in', async () => {
    const source = deferredSource()
    const list = usePagedList({ pageSize: 5, fetchPage: source.fetchPage, errorText: String })
    const first = list.reload()
    const second = list.reload()
    source.calls[1]!.resolve([{ id: 20 }])
    await second
    source.calls[0]!.resolve([{ id: 10 }])
    await first
    expect(list.items.value).toEqual([{ id: 20 }])
    expect(list.loading.value).toBe(false)
  })

  it('keeps the newer load running when the older one fails late', async () => {
    const source = deferredSource()
    const list = usePagedList({ pageSize: 5, fetchPage: source.fetchPage, errorText: (e) => `failed: ${String(e)}` })
    const first = list.reload()
    const second = list.reload()
    source.calls[0]!.reject('old')
    await first
    expect(list.error.value).toBe('')
    expect(list.loading.value).toBe(true)
    source.calls[1]!.resolve(rows(1, 1))
    await second
    expect(list.items.value).toEqual([{ id: 1 }])
  })

  it('keeps the list and shows the error when a page fails', async () => {
    const source = deferredSource()
    const list = usePagedList({ pageSize: 1, fetchPage: source.fetchPage, errorText: (e) => `failed: ${String(e)}` })
    let done = list.reload()
    source.calls[0]!.resolve(rows(1, 1))
    await done
    done = list.loadMore()
    source.calls[1]!.reject('offline')
    await done
    expect(list.items.value).toEqual([{ id: 1 }])
    expect(list.error.value).toBe('failed: offline')
    expect(list.loading.value).toBe(false)
    expect(list.exhausted.value).toBe(false)
  })
})
