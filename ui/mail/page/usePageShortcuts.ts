// The page's keyboard listener: one listener on the window while the page lives.
import { onBeforeUnmount, onMounted } from 'vue'
import { decideShortcut, isTypingTarget, type ShortcutCommand, type ShortcutState } from './shortcuts'

export function usePageShortcuts(state: () => Omit<ShortcutState, 'typing' | 'inMenu'>, run: (command: ShortcutCommand) => void) {
  const onKeyDown = (event: KeyboardEvent) => {
    const focus = document.activeElement
    const target = event.target instanceof Element ? event.target : focus
    const decision = decideShortcut(event, {
      ...state(),
      typing: isTypingTarget(focus) || isTypingTarget(target),
      inMenu: target?.closest('[role="menu"], [role="menubar"]') != null,
    })
    if (!decision) return
    if (decision.preventDefault) event.preventDefault()
    run(decision.command)
  }
  onMounted(() => window.addEventListener('keydown', onKeyDown))
  onBeforeUnmount(() => window.removeEventListener('keydown', onKeyDown))
}
