// Focus on mount. The `autofocus` attribute alone only works for the first page load, not for
// fields a client-side route change puts on screen.
import type { Directive } from 'vue'

export const vAutofocus: Directive<HTMLElement> = {
  mounted(element) {
    element.focus({ preventScroll: true })
  },
}
