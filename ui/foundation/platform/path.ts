// Service paths with ids and names in them. Every interpolated value is one path segment, encoded
// as a URI component: "/", "?", "#", "%" and spaces stay inside it, so an id cannot reach another
// endpoint or add a query. A segment that is empty, "." or ".." is refused instead: URL parsing
// reads "." and ".." (even encoded as "%2E") as steps through the path, and no record has such an id.

export type PathValue = string | number

/** `path\`/admin/users/${id}\`` with each value encoded as a single segment. */
export function path(strings: TemplateStringsArray, ...values: readonly PathValue[]): string {
  let out = strings[0]!
  values.forEach((value, i) => {
    out += segment(value) + strings[i + 1]!
  })
  return out
}

/** One value as a path segment. */
export function segment(value: PathValue): string {
  const text = String(value)
  if (text === '' || text === '.' || text === '..') throw new RangeError(`"${text}" cannot be a path segment`)
  return encodeURIComponent(text)
}
