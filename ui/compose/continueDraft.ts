// "Continue draft" for a message in a Drafts folder: the composer opens on the saved draft. When
// the service cannot say which draft it is (offline, a failure), nothing opens and the user is told:
// an empty "new message" here would be saved as a second copy of the draft. Only when the service
// answers that the message has no draft record does the message itself open as a new one, its HTML
// body kept as text when it has no plain text. A draft's files are fetched from its message before the
// composer opens: a draft opened without them would save itself without them.
import type { MailApi } from '@/foundation/platform/mailApi'
import type { Draft, Message } from '@/foundation/platform/records'
import { ServiceError } from '@/foundation/platform/serviceError'
import { errorText } from '@/foundation/i18n/errorText'
import type { ComposeDraft, ToastKind } from '@/foundation/ui'
import { htmlToText } from './text'

export interface ContinueDraftDeps {
  api: Pick<MailApi, 'draftByMessage' | 'part'>
  compose(request: ComposeDraft): unknown
  toast(text: string, kind: ToastKind): void
}

export async function continueDraft(message: Message, deps: ContinueDraftDeps): Promise<void> {
  let draft: Draft
  let files: File[]
  try {
    draft = await deps.api.draftByMessage(message.id)
    files = await Promise.all(
      (draft.attachments ?? []).map(async (attachment) => {
        const bytes = await deps.api.part(message.id, attachment.part)
        return new File([bytes], attachment.filename, { type: attachment.contentType })
      }),
    )
  } catch (error) {
    if (error instanceof ServiceError && error.status === 404) {
      const text = message.body?.text?.trim() ? message.body.text : htmlToText(message.body?.html ?? '')
      deps.compose({
        mode: 'new',
        accountId: message.accountId,
        to: message.to,
        cc: message.cc,
        subject: message.subject,
        text,
      })
      return
    }
    deps.toast(errorText('compose', error), 'error')
    return
  }
  deps.compose({ mode: draft.mode, draft, accountId: draft.accountId, ...(files.length > 0 ? { files } : {}) })
}
