// Folders, message pages, conversations, full messages and their parts, actions, drafts, sending, contacts.
import { addressList, asObject, oneOf, queryFlag, safeFileName, stringList, text, type JsonObject } from '../body.ts'
import { ApiError, badRequest } from '../errors.ts'
import { ATTACHMENTS_MAX_BYTES, BODY_HTML_MAX, BODY_TEXT_MAX, json, MESSAGE_JSON_LIMIT, MULTIPART_LIMIT, noContent, type Request, type Router } from '../http.ts'
import type { ContractBackend } from '../backend.ts'
import { MESSAGE_ACTIONS, type AttachedFile, type DraftFields, type MessageQuery, type OutgoingMessage } from '../records.ts'

function limitOf(query: URLSearchParams, fallback: number, max: number): number {
  const raw = query.get('limit')
  if (raw === null || raw === '') return fallback
  const value = Number(raw)
  if (!Number.isInteger(value) || value < 1 || value > max) throw badRequest(`limit must be a whole number from 1 to ${max}`)
  return value
}

function messageQuery(query: URLSearchParams): MessageQuery {
  const optional = (key: string) => query.get(key) || undefined
  return {
    folder: optional('folder'),
    role: optional('role'),
    account: optional('account'),
    unread: queryFlag(query, 'unread'),
    flagged: queryFlag(query, 'flagged'),
    q: (query.get('q') ?? '').slice(0, 500),
    cursor: query.get('cursor') ?? '',
    limit: limitOf(query, 50, 200),
    older: queryFlag(query, 'older'),
    deep: queryFlag(query, 'deep'),
    threads: queryFlag(query, 'threads'),
  }
}

function draftFields({ body, files }: MessageForm): DraftFields {
  return {
    accountId: text(body, 'accountId', { max: 128 }),
    mode: body.mode === undefined ? 'new' : oneOf(body, 'mode', ['new', 'reply', 'replyAll', 'forward'] as const),
    to: addressList(body, 'to'),
    cc: addressList(body, 'cc'),
    bcc: addressList(body, 'bcc'),
    subject: text(body, 'subject', { optional: true, max: 1000 }) ?? '',
    text: text(body, 'text', { optional: true, max: BODY_TEXT_MAX }) ?? '',
    html: text(body, 'html', { optional: true, max: BODY_HTML_MAX }) ?? '',
    replyTo: text(body, 'replyTo', { optional: true, max: 128 }) ?? '',
    files,
  }
}

interface MessageForm {
  body: JsonObject
  files: AttachedFile[]
}

/**
 * A message or a draft, as JSON or as a multipart form with a `message` field holding the JSON and one
 * `files` field per attached file. File names are a stranger's and are made safe here.
 */
async function messageForm(request: Request): Promise<MessageForm> {
  if (!request.contentType.startsWith('multipart/form-data')) return { body: asObject(await request.json(MESSAGE_JSON_LIMIT)), files: [] }
  const bytes = await request.bytes(MULTIPART_LIMIT)
  let form: FormData
  try {
    form = await new Response(new Uint8Array(bytes), { headers: { 'Content-Type': request.contentTypeHeader } }).formData()
  } catch {
    throw badRequest('The multipart form could not be read')
  }
  const message = form.get('message')
  if (typeof message !== 'string') throw badRequest('The form needs a "message" field holding JSON')
  let body: JsonObject
  try {
    body = asObject(JSON.parse(message), 'The message field')
  } catch (error) {
    throw error instanceof ApiError ? error : badRequest('The message field is not valid JSON')
  }
  const files: AttachedFile[] = []
  let size = 0
  for (const entry of form.getAll('files')) {
    if (typeof entry === 'string') throw badRequest('Each "files" field must be a file')
    const data = Buffer.from(await entry.arrayBuffer())
    size += data.length
    if (size > ATTACHMENTS_MAX_BYTES) throw new ApiError(413, 'payload_too_large', 'Attached files may take up to 30 MB together')
    files.push({ filename: safeFileName(entry.name), contentType: entry.type || 'application/octet-stream', data })
  }
  return { body, files }
}

/** The outgoing message, as JSON or as a multipart form with a `message` field and `files`. */
async function outgoing(request: Request): Promise<OutgoingMessage> {
  const { body, files } = await messageForm(request)
  return {
    accountId: text(body, 'accountId', { max: 128 }),
    to: addressList(body, 'to'),
    cc: addressList(body, 'cc'),
    bcc: addressList(body, 'bcc'),
    subject: text(body, 'subject', { optional: true, max: 1000 }) ?? '',
    text: text(body, 'text', { optional: true, max: BODY_TEXT_MAX }) ?? '',
    html: text(body, 'html', { optional: true, max: BODY_HTML_MAX }) ?? '',
    replyTo: text(body, 'replyTo', { optional: true, max: 128 }) ?? '',
    draftId: text(body, 'draftId', { optional: true, max: 128 }) ?? '',
    files,
  }
}

/** RFC 5987 form, so names in any script survive. */
const dispositionName = (name: string) => `filename="${name.replace(/[^\x20-\x7e]|["\\]/g, '_')}"; filename*=UTF-8''${encodeURIComponent(name)}`

export function mailRoutes(router: Router, backend: ContractBackend): void {
  router
    .add('GET', '/mail/folders', async (request) => json(await backend.userFolders((await request.auth(true)).user)))
    .add('POST', '/mail/folders', async (request) => {
      const { user } = await request.auth(true)
      const body = asObject(await request.json())
      const accountId = text(body, 'accountId', { max: 128 })
      const name = text(body, 'name', { max: 200 })
      const parentId = text(body, 'parentId', { optional: true, max: 128 })
      return json(await backend.createFolder(user, accountId, name, parentId), 201)
    })
    .add('PATCH', '/mail/folders/:id', async (request) => {
      const { user } = await request.auth(true)
      const body = asObject(await request.json())
      await backend.renameFolder(user, request.params.id!, text(body, 'name', { max: 200 }))
      return noContent()
    })
    .add('DELETE', '/mail/folders/:id', async (request) => {
      await backend.deleteFolder((await request.auth(true)).user, request.params.id!)
      return noContent()
    })
    .add('GET', '/mail/folders/:id/empty', async (request) => {
      const { user } = await request.auth(true)
      return json({ count: await backend.emptyCount(user, request.params.id!) })
    })
    .add('POST', '/mail/folders/:id/empty', async (request) => {
      const { user } = await request.auth(true)
      return json({ deleted: await backend.emptyFolder(user, request.params.id!) })
    })
    .add('GET', '/mail/messages', async (request) => {
      const { user } = await request.auth(true)
      return json(await backend.listMessages(user, messageQuery(request.query)))
    })
    .add('POST', '/mail/messages/actions', async (request) => {
      const { user } = await request.auth(true)
      const body = asObject(await request.json())
      const ids = stringList(body, 'ids', 5000)
      const action = oneOf(body, 'action', MESSAGE_ACTIONS)
      const folderId = text(body, 'folderId', { optional: true, max: 128 })
      await backend.act(user, ids, action, folderId)
      return noContent()
    })
    .add('POST', '/mail/messages/read-all', async (request) => {
      const { user } = await request.auth(true)
      const body = asObject(await request.json())
      const folderId = text(body, 'folderId', { optional: true, max: 128 })
      const role = text(body, 'role', { optional: true, max: 32 })
      return json({ updated: await backend.readAll(user, { folderId, role }) })
    })
    .add('GET', '/mail/messages/:id', async (request) => {
      const { user } = await request.auth(true)
      return json(await backend.fullMessage(user, request.params.id!))
    })
    .add('GET', '/mail/messages/:id/parts/:part', async (request) => {
      const { user } = await request.auth(true)
      const part = await backend.attachment(user, request.params.id!, request.params.part!)
      return {
        status: 200,
        raw: part.data,
        headers: {
          'Content-Type': part.contentType,
          'Content-Disposition': `${part.inline ? 'inline' : 'attachment'}; ${dispositionName(part.filename)}`,
          'X-Content-Type-Options': 'nosniff',
          // A part is the sender's content: never let it run as a page of this origin.
          'Content-Security-Policy': "sandbox; default-src 'none'",
        },
      }
    })
    .add('GET', '/mail/threads/:id', async (request) => {
      const { user } = await request.auth(true)
      return json(await backend.thread(user, request.params.id!, queryFlag(request.query, 'includeTrash')))
    })
    .add('POST', '/mail/drafts', async (request) => {
      const { user } = await request.auth(true)
      return json(await backend.createDraft(user, draftFields(await messageForm(request))), 201)
    })
    .add('PUT', '/mail/drafts/:id', async (request) => {
      const { user } = await request.auth(true)
      return json(await backend.updateDraft(user, request.params.id!, draftFields(await messageForm(request))))
    })
    .add('GET', '/mail/drafts/by-message/:id', async (request) => json(await backend.draftByMessage((await request.auth(true)).user, request.params.id!)))
    .add('DELETE', '/mail/drafts/:id', async (request) => {
      await backend.deleteDraft((await request.auth(true)).user, request.params.id!)
      return noContent()
    })
    .add('POST', '/mail/send', async (request) => {
      const { user } = await request.auth(true)
      return json(await backend.send(user, await outgoing(request)), 201)
    })
    .add('GET', '/mail/contacts', async (request) => {
      const { user } = await request.auth(true)
      return json(await backend.searchContacts(user, (request.query.get('q') ?? '').slice(0, 200), limitOf(request.query, 8, 50)))
    })
}
