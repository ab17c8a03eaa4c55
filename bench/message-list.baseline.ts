// The same-run baseline for the message-list bench: a bare page holding a copy of the list as the
// app drew it (its style sheets, its header and its row elements) whose rows are windowed by a few
// lines of plain DOM code. Scrolled the same way as the app, it says what the browser engine itself
// costs per frame on this machine at this moment (style, layout, paint and the DOM churn of three
// rows entering and three leaving), so the app's frame times can be read against it.
import type { Browser, Page } from 'playwright-core'

interface Snapshot {
  htmlClass: string
  css: string
  width: number
  height: number
  list: string
}

/** Copies the app's list as drawn: style sheets, the list column's markup and its size. */
function snapshot(page: Page): Promise<Snapshot> {
  return page.evaluate(() => {
    const list = document.querySelector<HTMLElement>('[data-testid="message-list"]')!
    const box = list.getBoundingClientRect()
    const css = [...document.styleSheets].map((sheet) => [...sheet.cssRules].map((rule) => rule.cssText).join('\n')).join('\n')
    return { htmlClass: document.documentElement.className, css, width: box.width, height: box.height, list: list.outerHTML }
  })
}

/**
 * Opens the bare page in its own tab of the same browser, with `total` rows to scroll through.
 * Rows are copies of the app's rendered rows, cycled; each keeps the list's own attributes.
 */
export async function openBaseline(browser: Browser, app: Page, total: number): Promise<Page> {
  const { htmlClass, css, width, height, list } = await snapshot(app)
  const page = await browser.newPage({ viewport: app.viewportSize() ?? { width: 1280, height: 800 } })
  await page.setContent(
    `<!doctype html><html class="${htmlClass}"><head><meta charset="utf-8"><style>${css}</style></head>` +
      `<body><div style="width:${width}px;height:${height}px">${list}</div></body></html>`,
  )
  // The TypeScript loader names inner functions through a helper the page does not have.
  await page.evaluate('globalThis.__name = (fn) => fn')
  await page.evaluate((count) => {
    const scroller = document.querySelector<HTMLElement>('.list-scroll')!
    const rows = scroller.querySelector<HTMLElement>('[role="listbox"]')!
    const [before, after] = [...rows.querySelectorAll<HTMLElement>(':scope > .spacer')] as [HTMLElement, HTMLElement]
    const templates = [...rows.querySelectorAll<HTMLElement>(':scope > [role="none"]:not(.spacer)')]
    const first = templates[0]!.getBoundingClientRect()
    const pitch = templates[1]!.getBoundingClientRect().top - first.top
    for (const template of templates) template.remove()
    const shown = new Map<number, HTMLElement>()
    const overscan = 8
    // The same window as the app's: the visible rows and 8 on each side, spacers for the rest.
    const render = () => {
      const top = scroller.scrollTop
      const from = Math.max(0, Math.floor(top / pitch) - overscan)
      const to = Math.min(count, Math.ceil((top + scroller.clientHeight) / pitch) + overscan)
      for (const [index, element] of shown) {
        if (index < from || index >= to) {
          element.remove()
          shown.delete(index)
        }
      }
      let next: Element = after
      for (let index = to - 1; index >= from; index--) {
        let element = shown.get(index)
        if (!element) {
          element = templates[index % templates.length]!.cloneNode(true) as HTMLElement
          const option = element.querySelector<HTMLElement>('[role="option"]')!
          option.setAttribute('aria-posinset', String(index + 1))
          option.setAttribute('aria-setsize', String(count))
          option.dataset.index = String(index)
          option.tabIndex = -1
          rows.insertBefore(element, next)
          shown.set(index, element)
        }
        next = element
      }
      before.style.height = `${from * pitch}px`
      after.style.height = `${Math.max(0, (count - to) * pitch)}px`
    }
    scroller.addEventListener('scroll', render, { passive: true })
    scroller.scrollTop = 0
    render()
  }, total)
  return page
}
