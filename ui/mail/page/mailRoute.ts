// The mail route and the store's view and open message, each written in terms of the other: the
// route is the one source of truth, so going back and forward and links all land in the same place.
import type { RouteLocationRaw } from 'vue-router'
import type { View } from '../store/views'

export interface MailRouteParams {
  folder?: string | string[]
  message?: string | string[]
}

function single(value: string | string[] | undefined): string {
  return (Array.isArray(value) ? value[0] : value) ?? ''
}

/** The view a route names: no folder or "inbox" is the unified inbox, "flagged" the flagged view. */
export function viewFromRoute(params: MailRouteParams): View {
  const folder = single(params.folder)
  if (folder === '' || folder === 'inbox') return { kind: 'unified', role: 'inbox' }
  if (folder === 'flagged') return { kind: 'unified', role: 'flagged' }
  return { kind: 'folder', folderId: folder }
}

/** The open message a route names, or null. */
export function messageFromRoute(params: MailRouteParams): string | null {
  const id = single(params.message)
  return id === '' ? null : id
}

/** The route of a view and (optionally) an open message. */
export function routeFor(view: View, messageId: string | null = null): RouteLocationRaw {
  return {
    name: 'mail',
    params: { folder: view.kind === 'unified' ? view.role : view.folderId, message: messageId ?? '' },
  }
}
