// Which of the three layouts the window's width calls for.
import { onBeforeUnmount, ref } from 'vue'

export type MailLayout = 'three' | 'two' | 'one'

export const THREE_PANE_MIN = 1200
export const TWO_PANE_MIN = 768

export function layoutForWidth(width: number): MailLayout {
  if (width >= THREE_PANE_MIN) return 'three'
  if (width >= TWO_PANE_MIN) return 'two'
  return 'one'
}

export function useMailLayout() {
  const wide = window.matchMedia(`(min-width: ${THREE_PANE_MIN}px)`)
  const medium = window.matchMedia(`(min-width: ${TWO_PANE_MIN}px)`)
  const read = (): MailLayout => (wide.matches ? 'three' : medium.matches ? 'two' : 'one')
  const layout = ref<MailLayout>(read())
  const update = () => {
    layout.value = read()
  }
  wide.addEventListener('change', update)
  medium.addEventListener('change', update)
  onBeforeUnmount(() => {
    wide.removeEventListener('change', update)
    medium.removeEventListener('change', update)
  })
  return layout
}

/**
 * The splitter's storage for a layout's pane sizes: kept under the layout's own key ("pelimo-panes",
 * "pelimo-tablet-panes"), so the two multi-pane layouts remember their sizes separately.
 */
export const paneStorage = {
  getItem(name: string): string | null {
    try {
      return localStorage.getItem(name.replace(/^reka:/, ''))
    } catch {
      return null
    }
  },
  setItem(name: string, value: string): void {
    try {
      localStorage.setItem(name.replace(/^reka:/, ''), value)
    } catch {
      // A full or blocked storage only forgets the sizes.
    }
  },
}
