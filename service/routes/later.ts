// Operations this service does not offer yet (drafts, sending, push, administration): each is answered
// with a clear refusal rather than "no such operation", so a client can tell the two apart. The update
// check answers "no update" (204), as the desktop updater expects.
import { noContent, notSupported, type Router } from '../http.ts'

const LATER: [string, string, string][] = [
  ['GET', '/mail/folders', 'Reading mail'],
  ['POST', '/mail/folders', 'Reading mail'],
  ['PATCH', '/mail/folders/:id', 'Reading mail'],
  ['DELETE', '/mail/folders/:id', 'Reading mail'],
  ['GET', '/mail/messages', 'Reading mail'],
  ['GET', '/mail/messages/:id', 'Reading mail'],
  ['GET', '/mail/threads/:id', 'Reading mail'],
  ['GET', '/mail/messages/:id/parts/:part', 'Reading mail'],
  ['POST', '/mail/messages/actions', 'Reading mail'],
  ['POST', '/mail/messages/read-all', 'Reading mail'],
  ['GET', '/mail/contacts', 'Reading mail'],
  ['POST', '/mail/drafts', 'Saving drafts'],
  ['PUT', '/mail/drafts/:id', 'Saving drafts'],
  ['GET', '/mail/drafts/by-message/:id', 'Saving drafts'],
  ['DELETE', '/mail/drafts/:id', 'Saving drafts'],
  ['POST', '/mail/send', 'Sending mail'],
  ['GET', '/push/vapid', 'Push notifications'],
  ['POST', '/push/subscribe', 'Push notifications'],
  ['DELETE', '/push/subscribe', 'Push notifications'],
  ['GET', '/admin/overview', 'Administration'],
  ['GET', '/admin/users', 'Administration'],
  ['GET', '/admin/users/:id', 'Administration'],
  ['POST', '/admin/accounts/:id/pause', 'Administration'],
  ['POST', '/admin/accounts/:id/resume', 'Administration'],
  ['GET', '/admin/events', 'Administration'],
  ['GET', '/admin/sync/errors', 'Administration'],
]

export function laterRoutes(router: Router): void {
  for (const [method, path, what] of LATER) {
    router.add(method, path, async (request) => {
      await request.auth()
      throw notSupported(what)
    })
  }
  router.add('GET', '/updates/:target/:arch/:version', () => noContent())
}
