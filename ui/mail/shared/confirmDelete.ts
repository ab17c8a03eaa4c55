// The question every path that deletes mail for good asks first.
import { t } from '@/foundation/i18n'

/** The system's own confirmation box: modal, and outside anything a message can draw. */
export function confirmPermanentDelete(): boolean {
  return window.confirm(t('message.deleteConfirm'))
}
