// The awkward but ordinary mail every real mailbox holds sooner or later: no subject, a sender without a
// name, a crowded conversation with a member in Trash, quoted plain text with links and literal tags,
// links that are not web links, and attachments with non-ASCII names, odd types, a broken inline image
// and a large file. None of it is hostile; the reader's tests bring their own corpus for that.
import type { Address } from '../contract/records.ts'
import { logoPng, pdf } from './attachments.ts'
import type { Account, Folder, StoredAttachment, StoredMessage } from './records.ts'
import { PEOPLE, WORK } from './seed-content.ts'
import type { ServiceState } from './state.ts'

const HOUR = 3600_000
const DAY = 24 * HOUR

export interface EdgeContext {
  state: ServiceState
  work: Account
  folders: Map<string, Folder>
  put: (folder: Folder, message: StoredMessage) => void
  now: number
}

/** The smallest valid ZIP archive: an end-of-central-directory record and nothing else. */
const EMPTY_ZIP = Buffer.from([0x50, 0x4b, 0x05, 0x06, ...new Array<number>(18).fill(0)])

const file = (filename: string, contentType: string, data: Buffer, inline = false, contentId = ''): Omit<StoredAttachment, 'part'> =>
  ({ filename, contentType, data, inline, contentId })

const MARTA: Address = { name: 'Marta Kowalczyk', email: 'marta.kowalczyk@northwind.test' }
const LUCAS: Address = { name: 'Lucas Moreau', email: 'lucas.moreau@northwind.test' }

export const EDGE_SUBJECTS = {
  crowded: 'Team lunch on Friday',
  nameless: 'Your parcel 4471-2209 is out for delivery',
  quoted: 'Re: Re: Lunch rota',
  links: 'How to reach the help desk',
  files: 'Files from the Kraków workshop',
  broken: 'Northwind weekly: the broken banner edition',
  large: 'Website backup',
} as const

export function seedEdgeCases({ state, work, folders, put, now }: EdgeContext): void {
  const inbox = folders.get('INBOX')!
  const trash = folders.get('Trash')!
  const at = (days: number, hours = 0) => now - days * DAY - hours * HOUR
  const compose = (input: Parameters<ServiceState['composeMessage']>[1]) => state.composeMessage(work, { to: [WORK], seen: true, ...input })

  // No subject at all.
  put(inbox, compose({ from: MARTA, subject: '', text: 'Sending the numbers you asked for.\n\nMarta', date: at(1, 3), seen: false }))

  // A sender without a display name.
  put(inbox, compose({
    from: { name: '', email: 'noreply@parcel-tracker.test' }, subject: EDGE_SUBJECTS.nameless, date: at(1, 5),
    text: 'Your parcel 4471-2209 will be delivered today between 10:00 and 14:00.\n\nTrack it: https://parcel-tracker.test/t/4471-2209',
  }))

  // A conversation of six messages from five senders; one of them was deleted to Trash.
  const threadId = state.newId('t')
  const crowd: [Address, string][] = [
    [PEOPLE.priya, 'Who is in for lunch on Friday? I would book the Italian place for 12:30.'],
    [PEOPLE.jonas, 'Count me in.'],
    [PEOPLE.tom, 'In, but I have to leave at 13:30.'],
    [MARTA, 'Me too! Can we sit outside?'],
    [LUCAS, 'Sorry, I am at the client that day.'],
    [PEOPLE.priya, 'Booked for five, outside. See you there.'],
  ]
  crowd.forEach(([from, text], index) => {
    const message = compose({
      from, cc: [PEOPLE.priya, PEOPLE.jonas, PEOPLE.tom, MARTA, LUCAS].filter((p) => p !== from), threadId,
      subject: index === 0 ? EDGE_SUBJECTS.crowded : `Re: ${EDGE_SUBJECTS.crowded}`, text, date: at(2, 8 - index), seen: index < 5,
    })
    put(index === 4 ? trash : inbox, message)
  })

  // Plain text with nested quotes, links followed by punctuation, and tags meant literally.
  put(inbox, compose({
    from: PEOPLE.jonas, subject: EDGE_SUBJECTS.quoted, date: at(2, 2),
    text: [
      'Fine by me (the rota is at https://wiki.northwind.test/lunch-rota).',
      '',
      'And please do not write <b>bold</b> in plain-text mail: it shows up as is, like <br> and &amp; do.',
      '',
      'On Tuesday, Priya Raman wrote:',
      '> Can we move it to 12:30? Details: https://intranet.northwind.test/events?id=42&lang=en.',
      '>',
      '> On Monday, Tom Becker wrote:',
      '>> Friday works for me (see https://maps.example.org/place/123).',
      '>>',
      '>>> The first idea was the place at <https://maps.example.org/place/77>',
      '',
      '-- ',
      'Jonas Weber',
    ].join('\n'),
  }))

  // Links that are not web links: mail, phone and the app's own, in plain text and in HTML.
  put(inbox, compose({
    from: PEOPLE.hr, subject: EDGE_SUBJECTS.links, date: at(3),
    text: 'Write to mailto:helpdesk@northwind.test?subject=Access%20request or call tel:+49-30-1234567.\nYour mail: pelimo://mail/inbox',
    html: '<p>Write to <a href="mailto:helpdesk@northwind.test?subject=Access%20request">the help desk</a> or call ' +
      '<a href="tel:+49-30-1234567">+49 30 1234567</a>.</p><p>Your mail is one click away: <a href="pelimo://mail/inbox">open the inbox</a>.</p>',
  }))

  // Attachments: names in other scripts, an archive, a generic type under a ".PDF" name.
  put(inbox, compose({
    from: MARTA, subject: EDGE_SUBJECTS.files, date: at(3, 4), text: 'Hi Alex,\n\nall files from the workshop are attached.\n\nMarta',
    attachments: [
      file('Отчёт за май.pdf', 'application/pdf', pdf(['Report for May'])),
      file('Übersicht 2026 — café.txt', 'text/plain', Buffer.from('Übersicht: Café, Straße, naïve.\n')),
      file('報告書.txt', 'text/plain', Buffer.from('報告書\n')),
      file('workshop-files.zip', 'application/zip', EMPTY_ZIP),
      file('SCAN_0042.PDF', 'application/octet-stream', pdf(['Scanned page'])),
    ],
  }))

  // An HTML newsletter whose inline banner is not an image at all, next to one that is.
  put(inbox, compose({
    from: PEOPLE.hr, subject: EDGE_SUBJECTS.broken, date: at(4),
    text: 'This week: the broken banner. Open the message to see it.',
    html: '<p><img src="cid:banner@northwind.test" alt="Weekly banner" width="300" height="60"></p>' +
      '<p><img src="cid:logo@northwind.test" alt="Northwind" width="32" height="32"> This week our banner broke.</p>',
    attachments: [
      file('banner.png', 'image/png', Buffer.from('this is not a PNG image')),
      file('logo.png', 'image/png', logoPng(), true, 'logo@northwind.test'),
    ].map((a, index) => (index === 0 ? { ...a, inline: true, contentId: 'banner@northwind.test' } : a)),
  }))

  // A 20 MB file.
  put(inbox, compose({
    from: LUCAS, subject: EDGE_SUBJECTS.large, date: at(5), text: 'The full backup of the website, as promised.\n\nLucas',
    attachments: [file('site-backup.tar.gz', 'application/gzip', Buffer.alloc(20 * 1024 * 1024, 'pelimo backup '))],
  }))
}
