// The composer's state and its draft, send, discard and close rules, apart from the dialog's markup
// so that the overlaps of saves, sends and closes can be driven step by step in tests.
import { effectScope, reactive, watch } from 'vue'
import type { Address, DraftMode, OutgoingMessage } from '@/foundation/platform/records'
import type { MailApi } from '@/foundation/platform/mailApi'
import { ServiceError } from '@/foundation/platform/serviceError'
import type { Translate } from '@/foundation/i18n'
import { errorText } from '@/foundation/i18n/errorText'
import type { ToastKind } from '@/foundation/ui'
import { draftPayload, hasContent, sendPayload, snapshotOf, type ComposeContent, type Prefill } from './prefill'

export const AUTOSAVE_DELAY_MS = 2000
/** Draft calls give up after this long, so that a stalled save never holds the dialog. */
export const DRAFT_TIMEOUT_MS = 15_000

export type DraftState = 'idle' | 'saving' | 'saved'

export interface ComposerDeps {
  api: Pick<MailApi, 'createDraft' | 'updateDraft' | 'deleteDraft' | 'send' | 'message'>
  t: Translate
  toast(text: string, kind: ToastKind): void
  /** A destructive yes/no question; resolves to true when the user confirms. */
  confirm(title: string, confirmLabel: string): Promise<boolean>
  isOpen(): boolean
  closeDialog(): void
  /** Gives each recipient row's typed text to the row; the text that stays holds no valid address. */
  commitTyped?(): string[]
  /** Told after a send or a draft save succeeded, so that the lists can show it. */
  changed?(kind: 'sent' | 'draft', accountId: string): void
  autosaveDelayMs?: number
  draftTimeoutMs?: number
}

export interface ComposerState extends ComposeContent {
  mode: DraftMode
  replyToId: string | null
  showCcBcc: boolean
  attachments: File[]
  sending: boolean
  closing: boolean
  error: string
  draftId: string | null
  draftState: DraftState
}

function isNotFound(error: unknown): error is ServiceError {
  return error instanceof ServiceError && error.status === 404
}

type Reference = 'draftId' | 'replyTo'

/** The reference a refusal names in its own words, when it names exactly one. */
function namedReference(error: ServiceError): Reference | null {
  const words = `${error.message} ${JSON.stringify(error.extra ?? null)}`
  const draft = /\bdrafts?\b/i.test(words)
  const message = /\bmessages?\b/i.test(words)
  if (draft !== message) return draft ? 'draftId' : 'replyTo'
  return null
}

export function createComposer(deps: ComposerDeps) {
  const autosaveDelay = deps.autosaveDelayMs ?? AUTOSAVE_DELAY_MS
  const timeoutMs = deps.draftTimeoutMs ?? DRAFT_TIMEOUT_MS
  const state = reactive<ComposerState>({
    mode: 'new',
    replyToId: null,
    accountId: '',
    to: [],
    cc: [],
    bcc: [],
    subject: '',
    bodyHtml: '',
    showCcBcc: false,
    attachments: [],
    sending: false,
    closing: false,
    error: '',
    draftId: null,
    draftState: 'idle',
  })
  let savedSnapshot = ''
  let pendingSave: Promise<void> | null = null
  let autosaveTimer: ReturnType<typeof setTimeout> | null = null
  // Discard is under way: saves that were waiting in line must not recreate what it deletes.
  let discarding = false

  const content = (): ComposeContent => ({
    accountId: state.accountId,
    to: state.to,
    cc: state.cc,
    bcc: state.bcc,
    subject: state.subject,
    bodyHtml: state.bodyHtml,
    attachments: state.attachments,
  })

  function cancelAutosave(): void {
    if (autosaveTimer !== null) clearTimeout(autosaveTimer)
    autosaveTimer = null
  }

  const scope = effectScope(true)
  scope.run(() => {
    watch(
      () => [state.accountId, state.to, state.cc, state.bcc, state.subject, state.bodyHtml, state.attachments],
      () => {
        if (!deps.isOpen() || state.sending || state.closing) return
        cancelAutosave()
        autosaveTimer = setTimeout(() => {
          autosaveTimer = null
          void save()
        }, autosaveDelay)
      },
      { deep: true, flush: 'sync' },
    )
  })

  /** Fills the fields for a new opening (algorithm of prefill, steps 1 to 4). */
  function open(prefill: Prefill): void {
    cancelAutosave()
    discarding = false
    Object.assign(state, {
      mode: prefill.mode,
      replyToId: prefill.replyToId,
      accountId: prefill.accountId,
      to: prefill.to,
      cc: prefill.cc,
      bcc: prefill.bcc,
      subject: prefill.subject,
      bodyHtml: prefill.bodyHtml,
      showCcBcc: prefill.showCcBcc,
      attachments: [...prefill.attachments],
      sending: false,
      closing: false,
      error: '',
      draftId: prefill.draftId,
      draftState: 'idle',
    })
    markSaved()
  }

  /** Takes the current content as saved: after the editor has rendered the prefilled body. */
  function markSaved(): void {
    cancelAutosave()
    savedSnapshot = snapshotOf(content())
  }

  async function writeDraft(snapshotContent: ComposeContent): Promise<string> {
    const payload = draftPayload(snapshotContent, state.mode, state.replyToId)
    const files = snapshotContent.attachments
    const options = { timeoutMs }
    if (state.draftId !== null) {
      try {
        return (await deps.api.updateDraft(state.draftId, payload, files, options)).id
      } catch (error) {
        // The draft was deleted elsewhere (another device, the Drafts folder): keep what was typed
        // as a new draft rather than failing every save from now on.
        if (!isNotFound(error)) throw error
      }
    }
    return (await deps.api.createDraft(payload, files, options)).id
  }

  /** Saves the draft when it changed; `own` marks the save of a close, which runs during closing. */
  async function save(own = false): Promise<void> {
    if (!deps.isOpen() && state.draftId === null) return
    while (pendingSave) {
      await pendingSave
      // A save that waited in line stops once a send or discard began: it could write a draft the
      // service has already used up.
      if (!own && (state.sending || state.closing || discarding)) return
    }
    const current = content()
    const snapshot = snapshotOf(current)
    if (snapshot === savedSnapshot || !hasContent(current) || state.accountId === '') return
    state.draftState = 'saving'
    const run = (async () => {
      try {
        // A copy as it stands now: edits made while the request runs belong to the next save.
        const id = await writeDraft({ ...(JSON.parse(JSON.stringify({ ...current, attachments: [] })) as ComposeContent), attachments: [...current.attachments] })
        state.draftId = id
        savedSnapshot = snapshot
        state.draftState = 'saved'
        if (state.error === deps.t('compose.draftSaveError')) state.error = ''
        deps.changed?.('draft', current.accountId)
      } catch {
        state.draftState = 'idle'
        state.error = deps.t('compose.draftSaveError')
      }
    })()
    pendingSave = run
    try {
      await run
    } finally {
      if (pendingSave === run) pendingSave = null
    }
  }

  async function settleSaves(): Promise<void> {
    while (pendingSave) await pendingSave
  }

  const busy = (): boolean => state.sending || state.closing

  /** Close button, Escape: saves what changed, then closes; stays open when the save failed. */
  async function close(): Promise<void> {
    if (busy()) return
    // After a failed save a close tries the save again first. Only when that fails too may the user
    // close and leave the unsaved changes behind: the way out when the service cannot be reached.
    const failedBefore = state.error === deps.t('compose.draftSaveError')
    state.closing = true
    cancelAutosave()
    try {
      state.error = ''
      await save(true)
      if (state.error === '') deps.closeDialog()
      else if (failedBefore && (await deps.confirm(deps.t('compose.closeUnsaved'), deps.t('compose.closeAnyway')))) deps.closeDialog()
    } finally {
      state.closing = false
    }
  }

  /** Discard button: deletes the saved draft, then closes. */
  async function discard(): Promise<void> {
    if (busy()) return
    const deleteFailed = state.error === deps.t('compose.draftSaveError')
    state.closing = true
    discarding = true
    cancelAutosave()
    try {
      await settleSaves()
      if (state.draftId !== null) {
        try {
          await deps.api.deleteDraft(state.draftId, { timeoutMs })
          state.draftId = null
          deps.toast(deps.t('compose.draftDeleted'), 'info')
        } catch (error) {
          if (isNotFound(error)) {
            // Already gone elsewhere: nothing is left to delete.
            state.draftId = null
          } else if (!(deleteFailed && (await deps.confirm(deps.t('compose.closeUnsaved'), deps.t('compose.closeAnyway'))))) {
            state.error = deps.t('compose.draftSaveError')
            return
          }
        }
      }
      state.error = ''
      deps.closeDialog()
    } finally {
      discarding = false
      state.closing = false
    }
  }

  /**
   * Which reference of `message` a "not found" refusal of it is about: the only one it carries, the
   * one the refusal names, or else the answered message when the service no longer has it and the
   * draft when it does. Null when that cannot be told.
   */
  async function goneReference(error: ServiceError, message: OutgoingMessage): Promise<Reference | null> {
    const carried = (['draftId', 'replyTo'] as const).filter((key) => message[key] !== undefined)
    if (carried.length < 2) return carried[0] ?? null
    const named = namedReference(error)
    if (named) return named
    try {
      await deps.api.message(message.replyTo!)
      return 'draftId'
    } catch (lookup) {
      return isNotFound(lookup) ? 'replyTo' : null
    }
  }

  /**
   * Sends; when the draft or the answered message vanished while this was open (deleted on another
   * device), sends again without just that reference, so that a reply keeps its thread when only
   * the draft is gone and a draft is not left behind when only the answered message is.
   */
  async function sendDroppingGone(message: OutgoingMessage, files: File[]): Promise<void> {
    let outgoing = message
    // Each retry drops one of the two references, so there are at most two.
    for (let retries = 0; ; retries += 1) {
      try {
        await deps.api.send(outgoing, files)
        return
      } catch (error) {
        if (!isNotFound(error) || retries === 2) throw error
        const gone = await goneReference(error, outgoing)
        if (gone === null) throw error
        const { [gone]: _gone, ...rest } = outgoing
        outgoing = rest
      }
    }
  }

  /** Send button, Command or Control with Enter. */
  async function send(): Promise<void> {
    if (busy()) return
    state.error = ''
    // What is still typed in a recipient row goes with the message, or stops it when invalid.
    const leftOver = (deps.commitTyped?.() ?? []).map((text) => text.trim()).filter((text) => text !== '')
    if (leftOver.length > 0) {
      state.error = deps.t('compose.errors.invalid_recipient', { detail: leftOver.join(', ') })
      return
    }
    if (state.to.length + state.cc.length + state.bcc.length === 0) {
      state.error = deps.t('compose.errors.no_recipients')
      return
    }
    state.sending = true
    cancelAutosave()
    try {
      await settleSaves()
      const files = [...state.attachments]
      const current = content()
      await sendDroppingGone(sendPayload(current, state.mode, state.replyToId, state.draftId), files)
      state.draftId = null
      savedSnapshot = snapshotOf(current)
      deps.toast(deps.t('compose.sent'), 'success')
      deps.changed?.('sent', current.accountId)
      deps.closeDialog()
    } catch (error) {
      state.error = errorText('compose', error)
    } finally {
      state.sending = false
    }
  }

  function addAttachments(files: Iterable<File>): void {
    state.attachments = [...state.attachments, ...files]
  }

  function removeAttachment(index: number): void {
    state.attachments = state.attachments.filter((_, position) => position !== index)
  }

  function dispose(): void {
    cancelAutosave()
    scope.stop()
  }

  return { state, open, markSaved, save, close, discard, send, addAttachments, removeAttachment, dispose }
}

export type Composer = ReturnType<typeof createComposer>

export type { Address }
