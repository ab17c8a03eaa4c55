// Demo data, the same for the same seed number: the demo user's two mailboxes full of believable mail,
// an operator, and a few dozen other users for the administration console.
import type { Address, FolderRole } from '../contract/records.ts'
import { binary, logoPng, pdf, photoPng } from './attachments.ts'
import { hashPassword } from '../contract/secrets.ts'
import type { Account, Folder, StoredAttachment, StoredMessage, User } from './records.ts'
import {
  BULK_SENDERS,
  BULK_SUBJECTS,
  BULK_TEXTS,
  CONVERSATIONS,
  DEMO_NAME,
  PEOPLE,
  PERSONAL,
  SPAM,
  WORK,
  calendarInvite,
  forgeNotification,
  newsletter,
  personalNotice,
  type Template,
} from './seed-content.ts'
import { seedEdgeCases } from './seed-edge.ts'
import { snippetOf } from '../contract/text.ts'
import type { ServiceState } from './state.ts'

export interface SeedOptions {
  seed: number
  /** total messages of the work mailbox; 0 keeps the ordinary demo size */
  size: number
  demoPassword: string
}

export const DEMO_EMAIL = 'demo@pelimo.test'
export const ADMIN_EMAIL = 'admin@pelimo.test'

const HOUR = 3600_000
const DAY = 24 * HOUR

/** mulberry32: small, fast and the same everywhere. */
function random(seed: number): () => number {
  let a = seed >>> 0
  return () => {
    a = (a + 0x6d2b79f5) >>> 0
    let t = a
    t = Math.imul(t ^ (t >>> 15), t | 1)
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61)
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296
  }
}

// Hashing is slow on purpose; a reset to the seed reuses the hash of the same password.
const hashes = new Map<string, Promise<string>>()
const hashOnce = (password: string): Promise<string> => {
  let hash = hashes.get(password)
  if (!hash) hashes.set(password, (hash = hashPassword(password)))
  return hash
}

const FILES = {
  photo: () => ({ filename: 'IMG_2041.png', contentType: 'image/png', data: photoPng() }),
  pdf: () => ({ filename: 'document.pdf', contentType: 'application/pdf', data: pdf(['Northwind Ltd', 'Document', 'Page 1 of 1']) }),
  binary: () => ({ filename: 'export-2026.bin', contentType: 'application/octet-stream', data: binary(48 * 1024, 7) }),
}

interface FolderSpec {
  name: string
  role?: FolderRole
  selectable?: boolean
}

export async function seedState(state: ServiceState, options: SeedOptions): Promise<void> {
  const rand = random(options.seed)
  const pick = <T>(list: readonly T[]): T => list[Math.floor(rand() * list.length)]!
  const now = Math.floor(state.now() / 60_000) * 60_000
  const passwordHash = await hashOnce(options.demoPassword)

  const demo = state.addUser({
    email: DEMO_EMAIL, displayName: DEMO_NAME, emailVerified: true, passwordHash, createdAt: now - 200 * DAY, lastActiveAt: now - HOUR,
  })
  const admin = state.addUser({
    email: ADMIN_EMAIL, displayName: 'Service Operator', emailVerified: true, isAdmin: true, passwordHash, createdAt: now - 400 * DAY, lastActiveAt: now - 2 * HOUR,
  })

  const work = state.addAccount({
    userId: demo.id, email: WORK.email, displayName: 'Work', senderName: WORK.name, color: 'oklch(0.58 0.2 262)', provider: '',
    authType: 'password', lastSyncedAt: now - 2 * 60_000, createdAt: now - 199 * DAY,
    imap: { host: 'mail.northwind.test', port: 993, security: 'tls', username: WORK.email },
    smtp: { host: 'mail.northwind.test', port: 465, security: 'tls', username: WORK.email },
  })
  const personal = state.addAccount({
    userId: demo.id, email: PERSONAL.email, displayName: '', senderName: '', color: 'oklch(0.7 0.17 60)', provider: 'gmail',
    authType: 'oauth2', lastSyncedAt: now - 5 * 60_000, createdAt: now - 150 * DAY,
    imap: { host: 'imap.gmail.com', port: 993, security: 'tls', username: PERSONAL.email },
    smtp: { host: 'smtp.gmail.com', port: 465, security: 'tls', username: PERSONAL.email },
  })

  const makeFolders = (account: Account, delimiter: string, specs: FolderSpec[]): Map<string, Folder> => {
    const byName = new Map<string, Folder>()
    specs.forEach((spec, index) => {
      const folder = state.addFolder({
        accountId: account.id, name: spec.name, delimiter, role: spec.role ?? '', sortOrder: spec.role ? index : 100 + index,
        selectable: spec.selectable ?? true, lastSyncedAt: account.lastSyncedAt,
        displayName: spec.name === 'INBOX' ? 'Inbox' : spec.name.split(delimiter).pop()!,
      })
      byName.set(spec.name, folder)
    })
    return byName
  }
  const workFolders = makeFolders(work, '/', [
    { name: 'INBOX', role: 'inbox' }, { name: 'Drafts', role: 'drafts' }, { name: 'Sent', role: 'sent' },
    { name: 'Archive', role: 'archive' }, { name: 'Junk', role: 'junk' }, { name: 'Trash', role: 'trash' },
    { name: 'Projects', selectable: false }, { name: 'Projects/Atlas' }, { name: 'Projects/Borealis' },
    { name: 'Clients' }, { name: 'Clients/Acme Corp' }, { name: 'Receipts' },
  ])
  const personalFolders = makeFolders(personal, '/', [
    { name: 'INBOX', role: 'inbox' }, { name: '[Gmail]', selectable: false }, { name: '[Gmail]/Drafts', role: 'drafts' },
    { name: '[Gmail]/Sent Mail', role: 'sent' }, { name: '[Gmail]/All Mail', role: 'all' }, { name: '[Gmail]/Spam', role: 'junk' },
    { name: '[Gmail]/Trash', role: 'trash' }, { name: 'Семья' }, { name: 'Travel' }, { name: 'Travel/2025' },
  ])
  const mailboxes = {
    work: { account: work, folders: workFolders, sent: 'Sent', me: WORK },
    personal: { account: personal, folders: personalFolders, sent: '[Gmail]/Sent Mail', me: PERSONAL },
  }

  const pending = new Map<Folder, StoredMessage[]>()
  const put = (folder: Folder, message: StoredMessage) => {
    const list = pending.get(folder) ?? []
    list.push(message)
    pending.set(folder, list)
  }
  const files = (kind?: keyof typeof FILES): Omit<StoredAttachment, 'part'>[] =>
    kind ? [{ ...FILES[kind](), inline: false, contentId: '' }] : []
  // Newer mail is more often unread, as in a real inbox.
  const ageToSeen = (age: number) => rand() > (age < 2 * DAY ? 0.7 : age < 14 * DAY ? 0.2 : 0.03)

  // Conversations, with the owner's replies in Sent.
  for (const conversation of CONVERSATIONS) {
    const box = mailboxes[conversation.mailbox]
    // Conversations are what the user is busy with: they happened in the last week.
    let date = now - Math.floor(rand() * 6 * DAY) - conversation.messages.length * 4 * HOUR
    const threadId = state.newId('t')
    conversation.messages.forEach((scripted, index) => {
      date += Math.floor(HOUR / 2 + rand() * 3 * HOUR)
      const mine = scripted.from === 'me'
      const from: Address = mine ? box.me : (scripted.from as Address)
      const folder = box.folders.get(mine ? box.sent : conversation.folder)!
      // The first person addressed is in To, everybody else in Cc, as people usually write.
      const others = mine ? conversation.with : [box.me, ...conversation.with.filter((p) => p !== from)]
      const message = state.composeMessage(box.account, {
        from, to: others.slice(0, 1), cc: others.slice(1), subject: index === 0 ? conversation.subject : `Re: ${conversation.subject}`, text: scripted.text,
        date: Math.min(date, now - 60_000), threadId, seen: mine || ageToSeen(now - date) || index < conversation.messages.length - 1,
        flagged: conversation.flagged === true && index === 0, attachments: files(scripted.attach),
      })
      if (!mine && index < conversation.messages.length - 1) message.answered = true
      put(folder, message)
    })
  }

  const place = (template: Template, date: number, seen = ageToSeen(now - date)) => {
    const box = mailboxes[template.mailbox]
    const folder = box.folders.get(template.folder)!
    put(folder, state.composeMessage(box.account, {
      from: template.from, to: [box.me], subject: template.subject, text: template.text, html: template.html, date, seen,
      flagged: rand() < 0.04, attachments: files(template.attach),
    }))
  }
  for (let n = 0; n < 110; n++) place(forgeNotification(n), now - Math.floor(rand() * 60 * DAY) - 30 * 60_000)
  for (let n = 0; n < 24; n++) place(calendarInvite(n), now - Math.floor(rand() * 45 * DAY) - HOUR)
  for (let n = 0; n < 40; n++) place(newsletter(n), now - Math.floor(rand() * 70 * DAY) - 2 * HOUR)
  for (let n = 0; n < 70; n++) place(personalNotice(n), now - Math.floor(rand() * 80 * DAY) - 3 * HOUR)
  for (let n = 0; n < 9; n++) place(SPAM[n % SPAM.length]!, now - Math.floor(rand() * 20 * DAY), true)

  // A newsletter whose logo is an inline cid: part, and the very newest mail of the inbox.
  put(workFolders.get('INBOX')!, state.composeMessage(work, {
    from: PEOPLE.hr, to: [WORK], subject: 'Welcome to the new Northwind intranet', date: now - 25 * 60_000, seen: false,
    text: 'Welcome to the new intranet. Open this message in a client that shows HTML to see the full announcement.',
    html: '<html><body style="font-family:Arial,sans-serif"><p><img src="cid:logo@northwind.test" width="64" height="64" alt="Northwind"></p><h2>The new intranet is live</h2><p>Everything in one place: people, projects and the lunch menu.</p><p><a href="https://intranet.northwind.test">Open the intranet</a></p></body></html>',
    attachments: [{ filename: 'logo.png', contentType: 'image/png', inline: true, contentId: 'logo@northwind.test', data: logoPng() }],
  }))
  pending.get(workFolders.get('INBOX')!)!.at(-1)!.replyTo = [{ name: 'Intranet team', email: 'intranet@northwind.test' }]

  // Sent mail outside conversations, trash, and an archive whose older part is only on the mail server.
  for (let n = 0; n < 12; n++) {
    const to = pick([PEOPLE.priya, PEOPLE.jonas, PEOPLE.emily, PEOPLE.sofia])
    put(workFolders.get('Sent')!, state.composeMessage(work, {
      from: WORK, to: [to], subject: pick(['Quick question', 'Notes from today', 'Slides for tomorrow', 'Follow-up']),
      text: `Hi ${to.name.split(' ')[0]},\n\njust following up on our conversation — details below.\n\nAlex`, date: now - Math.floor(rand() * 50 * DAY), seen: true,
    }))
  }
  for (let n = 0; n < 10; n++) place({ ...forgeNotification(200 + n), folder: 'Trash' }, now - Math.floor(rand() * 30 * DAY), true)
  for (let n = 0; n < 6; n++) place({ ...personalNotice(300 + n * 5 + 2), folder: '[Gmail]/Trash' }, now - Math.floor(rand() * 30 * DAY), true)
  for (let n = 0; n < 8; n++) place({ ...personalNotice(400 + n * 5 + 2), folder: 'Семья', from: PEOPLE.mama, subject: `Новости от мамы ${n + 1}` }, now - Math.floor(rand() * 90 * DAY), true)
  for (let n = 0; n < 12; n++) place({ ...newsletter(500 + n * 4 + 2), folder: '[Gmail]/All Mail' }, now - Math.floor(rand() * 120 * DAY), true)
  for (let n = 0; n < 40; n++) place({ ...forgeNotification(600 + n), folder: 'Archive' }, now - 90 * DAY - Math.floor(rand() * 60 * DAY), true)
  const archive = workFolders.get('Archive')!
  const serverOnly: StoredMessage[] = []
  for (let n = 0; n < 150; n++) {
    serverOnly.push(state.composeMessage(work, {
      from: pick([PEOPLE.priya, PEOPLE.jonas, PEOPLE.tom, PEOPLE.hr]), to: [WORK], subject: `${pick(BULK_SUBJECTS)} (${2024 - (n % 3)})`,
      text: BULK_TEXTS[n % BULK_TEXTS.length]!, date: now - 160 * DAY - n * 2 * DAY - Math.floor(rand() * DAY), seen: true,
    }))
  }

  seedEdgeCases({ state, work, folders: workFolders, put, now })

  // Drafts the user started earlier.
  const draftFolder = workFolders.get('Drafts')!
  for (const [subject, to, text] of [
    ['Proposal for the Q3 offsite', PEOPLE.priya, 'Hi Priya,\n\nhere are three venues I looked at:\n\n1. '],
    ['Re: Contract renewal for 2027', PEOPLE.emily, 'Dear Emily,\n\nour legal team reviewed section 4 and '],
  ] as const) {
    const draftId = state.newId('d')
    const message = state.composeMessage(work, { from: WORK, to: [to], subject, text, date: now - Math.floor(rand() * 3 * DAY), seen: true })
    message.draftId = draftId
    state.drafts.set(draftId, { id: draftId, userId: demo.id, accountId: work.id, messageId: message.id, mode: 'new', to: [to], cc: [], bcc: [], subject, text, html: '', replyTo: '', files: [] })
    put(draftFolder, message)
  }

  // The large mailbox for performance work: shared bodies, conversations of a few messages.
  const bulkCount = Math.max(0, options.size - [...pending].filter(([f]) => f.accountId === work.id).reduce((n, [, l]) => n + l.length, 0))
  if (bulkCount > 0) {
    const inbox = workFolders.get('INBOX')!
    const bodies = BULK_TEXTS.map((text) => ({ text, html: '' }))
    const snippets = bodies.map((b) => snippetOf(b))
    let threadId = ''
    for (let n = 0; n < bulkCount; n++) {
      if (n % 4 === 0) threadId = state.newId('t')
      const k = n % BULK_SUBJECTS.length
      put(inbox, {
        id: state.newId('m'), accountId: work.id, folderId: '', threadId, from: BULK_SENDERS[k]!, to: [WORK], cc: [], bcc: [], replyTo: [],
        subject: BULK_SUBJECTS[k]!, snippet: snippets[k]!, date: now - 4 * HOUR - n * 17 * 60_000, seen: n > 40,
        flagged: n % 97 === 0, answered: false, body: bodies[k]!, attachments: [], size: 2400, draftId: '',
      })
    }
  }

  for (const [folder, list] of pending) state.loadMessages(folder, list, folder === archive ? serverOnly : [])
  const pausedId = seedOperatorMailboxes(state, admin, now)
  seedOtherUsers(state, rand, now, admin.id, [
    [admin.createdAt, 'user.signup', admin.id, { platform: 'linux' }],
    [demo.createdAt, 'user.signup', demo.id, { platform: 'web' }],
    [demo.createdAt + 4 * 60_000, 'user.verified', demo.id, {}],
    [work.createdAt, 'mailbox.added', demo.id, { accountId: work.id, provider: work.provider, authType: work.authType }],
    [personal.createdAt, 'mailbox.added', demo.id, { accountId: personal.id, provider: personal.provider, authType: personal.authType }],
    [now - 6 * DAY, 'sync.paused', admin.id, { accountId: pausedId, reason: 'inactive' }],
  ])
}

/** The operator's own mailboxes show the unhappy states: one whose server refuses the login, one paused
 * because the operator has not opened Pelimo for a long time. */
function seedOperatorMailboxes(state: ServiceState, admin: User, now: number): string {
  const failing = state.addAccount({
    userId: admin.id, email: 'ops@pelimo-ops.test', displayName: 'Operations', provider: '', authType: 'password',
    syncStatus: 'error', syncError: 'AUTHENTICATIONFAILED: Invalid credentials (Failure)', lastSyncedAt: now - 3 * DAY, createdAt: now - 300 * DAY,
    imap: { host: 'mail.pelimo-ops.test', port: 993, security: 'tls', username: 'ops@pelimo-ops.test' },
    smtp: { host: 'mail.pelimo-ops.test', port: 465, security: 'tls', username: 'ops@pelimo-ops.test' },
  })
  state.refusedCredentials.add(failing.id)
  const paused = state.addAccount({
    userId: admin.id, email: 'operator.home@outlook.com', displayName: '', provider: 'outlook', authType: 'oauth2',
    syncStatus: 'paused', pausedReason: 'inactive', lastSyncedAt: now - 20 * DAY, createdAt: now - 280 * DAY,
    imap: { host: 'outlook.office365.com', port: 993, security: 'tls', username: 'operator.home@outlook.com' },
    smtp: { host: 'smtp.office365.com', port: 587, security: 'starttls', username: 'operator.home@outlook.com' },
  })
  for (const account of [failing, paused]) {
    const roles: [string, FolderRole][] = [['INBOX', 'inbox'], ['Sent', 'sent'], ['Drafts', 'drafts'], ['Junk', 'junk'], ['Trash', 'trash']]
    const folders = roles.map(([name, role], index) =>
      state.addFolder({ accountId: account.id, name, role, sortOrder: index, displayName: name === 'INBOX' ? 'Inbox' : name, lastSyncedAt: account.lastSyncedAt }))
    state.loadMessages(folders[0]!, Array.from({ length: 6 }, (_, i) => state.composeMessage(account, {
      from: i % 2 ? PEOPLE.ci : PEOPLE.forge,
      subject: i % 2 ? `Nightly backup ${i} finished` : `Disk usage above 80% on db-${i}`,
      text: 'Automated message from the monitoring system.',
      date: account.lastSyncedAt! - i * 7 * HOUR,
      seen: i > 1,
    })))
  }
  return paused.id
}

type SeedEvent = [at: number, type: string, userId: string, props: Record<string, unknown>]

const FIRST = ['Anna', 'Ben', 'Chloe', 'Daniel', 'Elena', 'Felix', 'Grace', 'Hugo', 'Ines', 'Jakob', 'Kira', 'Leo', 'Мария', 'Никита', 'Олег', 'Полина']
const LAST = ['Novak', 'Schmidt', 'Dubois', 'Rossi', 'Nielsen', 'Kowalski', 'Silva', 'Ivanova', 'Petrov', 'Berg']
const PROVIDER_HOSTS: Record<string, string> = { gmail: 'imap.gmail.com', outlook: 'outlook.office365.com', yandex: 'imap.yandex.ru', icloud: 'imap.mail.me.com', '': 'mail.example.org' }

/** Users the administration console lists; an operator paused one of their mailboxes. */
function seedOtherUsers(state: ServiceState, rand: () => number, now: number, adminId: string, events: SeedEvent[]): void {
  for (let n = 0; n < 36; n++) {
    const first = FIRST[n % FIRST.length]!
    const last = LAST[(n * 7) % LAST.length]!
    // Sign-up first, then the confirmation and the first mailbox, then activity: never the other way round.
    const createdAt = now - Math.floor(rand() * 58 * DAY) - n * 60_000 - 20 * 60_000
    const verified = rand() < 0.8
    const user = state.addUser({
      email: `${first}.${last}${n}@example.com`.toLowerCase().replace(/[^a-z0-9.@]/g, 'x'),
      displayName: `${first} ${last}`, emailVerified: verified, createdAt,
      lastActiveAt: rand() < 0.85 ? now - Math.floor(rand() * Math.min(20 * DAY, now - createdAt)) : null,
      // Only the demo user and the operator sign in with the demo password; these users can reset theirs.
      passwordHash: null,
    })
    events.push([createdAt, 'user.signup', user.id, { platform: n % 3 ? 'web' : 'linux' }])
    if (verified) events.push([createdAt + 5 * 60_000, 'user.verified', user.id, {}])
    const mailboxes = verified ? 1 + (n % 3 === 0 ? 1 : 0) : 0
    for (let k = 0; k < mailboxes; k++) {
      const provider = ['gmail', 'outlook', 'yandex', 'icloud', ''][(n + k) % 5]!
      const email = user.email.replace('@example.com', k ? '@work.example.org' : '@mail.example.net')
      const account = state.addAccount({
        userId: user.id, email, provider, authType: provider === 'gmail' || provider === 'outlook' ? 'oauth2' : 'password',
        lastSyncedAt: now - Math.floor(rand() * Math.min(3 * HOUR, now - createdAt - 10 * 60_000)), createdAt: createdAt + 10 * 60_000,
        imap: { host: PROVIDER_HOSTS[provider]!, port: 993, security: 'tls', username: email },
        smtp: { host: PROVIDER_HOSTS[provider]!.replace('imap', 'smtp'), port: 465, security: 'tls', username: email },
      })
      const inbox = state.addFolder({ accountId: account.id, name: 'INBOX', role: 'inbox', sortOrder: 0, displayName: 'Inbox' })
      state.addFolder({ accountId: account.id, name: 'Sent', role: 'sent', sortOrder: 1 })
      state.addFolder({ accountId: account.id, name: 'Trash', role: 'trash', sortOrder: 2 })
      const mail = Array.from({ length: 3 + (n % 5) }, (_, i) =>
        state.composeMessage(account, { from: PEOPLE.parcel, subject: `Delivery update ${i + 1}`, text: 'Your parcel is on its way.', date: now - i * DAY - n * HOUR, seen: i > 0 }),
      )
      state.loadMessages(inbox, mail)
      events.push([createdAt + 10 * 60_000, 'mailbox.added', user.id, { accountId: account.id, provider }])
      if (n === 9 && k === 0) {
        account.syncStatus = 'paused'
        account.pausedReason = 'admin'
        events.push([now - 6 * DAY, 'sync.paused', user.id, { accountId: account.id, reason: 'admin', by: adminId }])
      }
    }
  }
  events.sort((a, b) => a[0] - b[0])
  for (const [at, type, userId, props] of events) state.logEvent(type, userId, props, at)
}
