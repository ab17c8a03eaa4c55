// Query strings built in a fixed parameter order. Values are percent-encoded as URI components,
// so a space travels as %20 (form encoding's "+" would reach the service as a literal plus).

export type QueryValue = string | number | boolean | null | undefined

/**
 * "?a=1&b=x" from the pairs in their order. A pair whose value is undefined, null, false or the
 * empty string is left out unless it is listed in `always`; true travels as "1".
 */
export function queryString(pairs: ReadonlyArray<readonly [string, QueryValue]>, always: readonly string[] = []): string {
  const parts: string[] = []
  for (const [name, value] of pairs) {
    const unset = value === undefined || value === null || value === false || value === ''
    if (unset && !always.includes(name)) continue
    const text = value === true ? '1' : unset ? '' : String(value)
    parts.push(`${encodeURIComponent(name)}=${encodeURIComponent(text)}`)
  }
  return parts.length > 0 ? `?${parts.join('&')}` : ''
}
