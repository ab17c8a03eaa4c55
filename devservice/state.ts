// The service's state and its rules: users and sessions, settings, mailboxes, folders, messages, drafts,
// the event log, the "sent" service e-mails and push subscriptions. Everything lives in memory; every
// change that a signed-in client should learn about is published as a realtime frame for its user.
// The model is split by domain under state/; this module is its one entry point.
export { ServiceState, type RawFolder } from './state/controls.ts'
export {
  INACTIVE_PAUSE_AFTER_HOURS,
  normalizeEmail,
  type Contact,
  type NewMessage,
  type StateOptions,
} from './state/types.ts'
