// Test controls for mail: new mail of any shape, raw folder trees, and a dump of one user's state.
import type { FolderRole } from '../contract/records.ts'
import { addressList, asObject, flag, integer, oneOf, text, type JsonObject } from '../contract/body.ts'
import { badRequest, notFound } from '../contract/errors.ts'
import { json, type Router } from '../contract/http.ts'
import { namedUser, type DevControlsContext } from './dev-context.ts'
import type { StoredAttachment } from './records.ts'
import { DEMO_EMAIL } from './seed.ts'
import type { RawFolder } from './state.ts'

const ROLES = ['inbox', 'sent', 'drafts', 'trash', 'junk', 'archive', 'all', 'flagged', 'important'] as const
const FOLDER_ROLES = ['', ...ROLES] as const

/** An attachment as a test describes it: its bytes as `content` (text), `base64`, or `size` filler bytes. */
function attachment(entry: JsonObject): Omit<StoredAttachment, 'part'> {
  let data: Buffer
  if (entry.base64 !== undefined) data = Buffer.from(text(entry, 'base64', { max: 40_000_000 }), 'base64')
  else if (entry.size !== undefined) data = Buffer.alloc(integer(entry, 'size', 0, 40_000_000), 0x41)
  else data = Buffer.from(text(entry, 'content', { optional: true, max: 10_000_000 }) ?? '', 'utf8')
  return {
    filename: text(entry, 'filename', { max: 1000 }),
    contentType: text(entry, 'contentType', { optional: true, max: 200 }) ?? 'application/octet-stream',
    inline: flag(entry, 'inline', true) ?? false,
    contentId: text(entry, 'contentId', { optional: true, max: 500 }) ?? '',
    data,
  }
}

function rawFolder(entry: JsonObject): RawFolder {
  return {
    name: text(entry, 'name', { max: 1000 }),
    delimiter: text(entry, 'delimiter', { optional: true, max: 4 }),
    displayName: text(entry, 'displayName', { optional: true, max: 1000 }),
    role: entry.role === undefined ? undefined : oneOf(entry, 'role', FOLDER_ROLES),
    selectable: flag(entry, 'selectable', true),
    sortOrder: entry.sortOrder === undefined ? undefined : integer(entry, 'sortOrder', -1_000_000, 1_000_000),
  }
}

export function devMailControls(router: Router, { state }: DevControlsContext): void {
  router
    .add('POST', '/deliver', async (request) => {
      const body = asObject(await request.json(40 * 1024 * 1024 * 2))
      const accountId = text(body, 'accountId', { optional: true, max: 128 })
      const account = accountId
        ? state.accounts.get(accountId)
        : [...state.accounts.values()].find((a) => a.userId === state.userByEmail(DEMO_EMAIL)?.id)
      if (!account) throw notFound('Mailbox')
      const folderId = text(body, 'folderId', { optional: true, max: 128 })
      const role: FolderRole = body.role === undefined ? 'inbox' : oneOf(body, 'role', ROLES)
      const folder = folderId ? state.folders.get(folderId) : state.roleFolder(account.id, role)
      if (!folder || folder.accountId !== account.id) throw notFound('Folder')
      if (!folder.selectable) throw badRequest('This folder cannot hold messages')
      const from = body.from === undefined ? [{ name: 'Jordan Lee', email: 'jordan.lee@example.org' }] : addressList({ from: [body.from] }, 'from')
      const count = body.count === undefined ? 1 : integer(body, 'count', 1, 5000)
      const subject = text(body, 'subject', { optional: true, max: 1000 }) ?? 'Hello from the test controls'
      const date = body.date === undefined ? state.now() : Date.parse(text(body, 'date', { max: 64 }))
      if (Number.isNaN(date)) throw badRequest('date must be a timestamp')
      const notify = flag(body, 'notify', true) ?? true
      if (body.attachments !== undefined && !Array.isArray(body.attachments)) throw badRequest('attachments must be a list')
      const attachments = ((body.attachments ?? []) as unknown[]).map((entry) => attachment(asObject(entry, 'Each attachment')))
      const input = {
        from: from[0]!,
        to: body.to === undefined ? undefined : addressList(body, 'to'),
        cc: addressList(body, 'cc'),
        replyTo: addressList(body, 'replyTo'),
        text: text(body, 'text', { optional: true, max: 2_000_000 }) ?? 'A message delivered just now.',
        html: text(body, 'html', { optional: true, max: 4_000_000 }),
        seen: flag(body, 'seen', true) ?? false,
        flagged: flag(body, 'flagged', true) ?? false,
        answered: flag(body, 'answered', true) ?? false,
        threadId: text(body, 'threadId', { optional: true, max: 128 }),
        attachments,
      }
      // With a count, message i is i minutes older than the first (or all share `date` when `sameDate`).
      const sameDate = flag(body, 'sameDate', true) ?? false
      const ids: string[] = []
      let message = state.composeMessage(account, { ...input, subject, date })
      for (let i = 0; i < count; i++) {
        if (i > 0) message = state.composeMessage(account, { ...input, subject: `${subject} ${i + 1}`, date: sameDate ? date : date - i * 60_000 })
        state.deliver(folder, message, notify)
        ids.push(message.id)
      }
      return json({ message: state.summary(message), ids, threadIds: [...new Set(ids.map((id) => state.messages.get(id)?.threadId ?? ''))] }, 201)
    })
    .add('POST', '/folders', async (request) => {
      const body = asObject(await request.json())
      if (!Array.isArray(body.folders)) throw badRequest('folders must be a list')
      const specs = (body.folders as unknown[]).map((entry) => rawFolder(asObject(entry, 'Each folder')))
      const added = state.addRawFolders(text(body, 'accountId', { max: 128 }), specs, flag(body, 'replace', true) ?? false)
      return json({ items: added.map((f) => state.folderRecord(f)) }, 201)
    })
    .add('GET', '/state', (request) => {
      const user = namedUser(state, request.query)
      if (!user) throw badRequest('Name the user with userId or user')
      return json(state.dump(user))
    })
}
