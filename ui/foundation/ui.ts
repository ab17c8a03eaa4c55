// The `ui` store: which dialogs are open, their parameters, toasts and the text prompt.
import { defineStore } from 'pinia'
import { ref, toRaw } from 'vue'
import { t } from './i18n'

export type ToastKind = 'info' | 'success' | 'error'

export interface Toast {
  id: number
  text: string
  kind: ToastKind
}

export interface ComposeAddress {
  name: string
  email: string
}

export type ComposeMode = 'new' | 'reply' | 'replyAll' | 'forward'

/** Parameters the composer opens with. `draft` and `replyTo` carry mail records of the mail workspace. */
export interface ComposeDraft {
  mode?: ComposeMode
  draft?: unknown
  accountId?: string
  replyTo?: unknown
  to?: ComposeAddress[]
  cc?: ComposeAddress[]
  bcc?: ComposeAddress[]
  subject?: string
  text?: string
  /** The files of a resumed draft, fetched from its message. */
  files?: File[]
}

export type SettingsTab = 'general' | 'accounts' | 'devices' | 'profile'

export interface AvailableUpdate {
  version: string
  install: () => Promise<void>
}

export interface AttachmentPreview {
  messageId: string
  attachment: unknown
}

/** The mail page's command palette, or its list of keyboard shortcuts. */
export type CommandDialog = 'palette' | 'help'

export interface MoveTarget {
  ids: string[]
  accountId: string
}

export interface AskOptions {
  title: string
  /** Without a label the prompt has no field: a confirmation that answers with `value`. */
  label?: string
  value?: string
  confirm?: string
  danger?: boolean
  /** A secret such as a password: the field masks it, offers no autocomplete, and the answer is not trimmed. */
  secret?: boolean
}

/** The prompt on screen; the prompt dialog calls `resolve` with the answer, or null when cancelled. */
export interface Prompt {
  title: string
  label?: string
  value: string
  confirm: string
  danger: boolean
  secret: boolean
  resolve: (answer: string | null) => void
}

export const TOAST_DURATION_MS = 3500

export const useUiStore = defineStore('ui', () => {
  const composeOpen = ref(false)
  const composeDraft = ref<ComposeDraft>({})
  const settingsOpen = ref(false)
  const settingsTab = ref<SettingsTab>('general')
  const addAccountOpen = ref(false)
  const sidebarOpen = ref(false)
  const toasts = ref<Toast[]>([])
  const update = ref<AvailableUpdate | null>(null)
  const updating = ref(false)
  const preview = ref<AttachmentPreview | null>(null)
  const moveTarget = ref<MoveTarget | null>(null)
  const commandDialog = ref<CommandDialog | null>(null)
  const prompt = ref<Prompt | null>(null)
  let lastToastId = 0

  /**
   * Opens the composer. While it is open a new request is refused with a toast: replacing the
   * request under an open reply would turn it into an unthreaded new message.
   */
  function compose(params: ComposeDraft = {}): boolean {
    if (composeOpen.value) {
      toast(t('links.draftOpen'), 'error')
      return false
    }
    sidebarOpen.value = false
    composeDraft.value = { mode: 'new', ...params }
    composeOpen.value = true
    return true
  }

  function openSettings(tab: SettingsTab = 'general'): void {
    sidebarOpen.value = false
    settingsTab.value = tab
    settingsOpen.value = true
  }

  function toast(text: string, kind: ToastKind = 'info', durationMs: number = TOAST_DURATION_MS): void {
    const id = ++lastToastId
    toasts.value.push({ id, text, kind })
    setTimeout(() => {
      toasts.value = toasts.value.filter((item) => item.id !== id)
    }, durationMs)
  }

  function ask(options: AskOptions): Promise<string | null> {
    // A prompt still on screen is answered as cancelled, so its caller never waits forever.
    prompt.value?.resolve(null)
    return new Promise((resolve) => {
      const current: Prompt = {
        title: options.title,
        ...(options.label === undefined ? {} : { label: options.label }),
        value: options.value ?? '',
        confirm: options.confirm ?? 'OK',
        danger: options.danger ?? false,
        secret: options.secret ?? false,
        resolve: (answer) => {
          if (prompt.value && toRaw(prompt.value) === current) prompt.value = null
          resolve(answer)
        },
      }
      prompt.value = current
    })
  }

  return {
    composeOpen,
    composeDraft,
    settingsOpen,
    settingsTab,
    addAccountOpen,
    sidebarOpen,
    toasts,
    update,
    updating,
    preview,
    moveTarget,
    commandDialog,
    prompt,
    compose,
    openSettings,
    toast,
    ask,
  }
})
