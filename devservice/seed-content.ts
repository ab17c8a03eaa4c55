// The people, conversations and mail texts the demo mailboxes are made of.

import type { Address } from '../contract/records.ts'
export const DEMO_NAME = 'Alex Morgan'
export const WORK = { email: 'alex.morgan@northwind.test', name: 'Alex Morgan' }
export const PERSONAL = { email: 'alex.morgan.home@gmail.com', name: 'Alex Morgan' }

const person = (name: string, email: string): Address => ({ name, email })

export const PEOPLE = {
  priya: person('Priya Raman', 'priya.raman@northwind.test'),
  jonas: person('Jonas Weber', 'jonas.weber@northwind.test'),
  tom: person('Tom Becker', 'tom.becker@northwind.test'),
  emily: person('Emily Carter', 'emily.carter@acmecorp.test'),
  marcus: person('Marcus Lee', 'marcus.lee@acmecorp.test'),
  sofia: person('Sofia Alvarez', 'sofia@studio-alvarez.test'),
  hr: person('Northwind People Team', 'people@northwind.test'),
  irina: person('Ирина Соколова', 'irina.sokolova@pochta.test'),
  dmitry: person('Дмитрий Морозов', 'dmitry.morozov@pochta.test'),
  olga: person('Ольга Кузнецова', 'olga.k@pochta.test'),
  mama: person('Мама', 'natalia.morgan@pochta.test'),
  sam: person('Sam Morgan', 'sam.morgan@homemail.test'),
  forge: person('Forge', 'notifications@forge.test'),
  ci: person('Forge CI', 'builds@forge.test'),
  calendar: person('Northwind Calendar', 'calendar@northwind.test'),
  bank: person('Harbor Bank', 'statements@harborbank.test'),
  shop: person('Trailhead Outdoor', 'news@trailhead-outdoor.test'),
  weekly: person('Frontend Weekly', 'editor@frontendweekly.test'),
  cinema: person('Cinema Paradiso', 'program@cinema-paradiso.test'),
  express: person('Северный экспресс', 'deals@sev-express.test'),
  severBank: person('Банк «Северный»', 'noreply@bank-severny.test'),
  books: person('Книжный клуб «Переплёт»', 'club@pereplet.test'),
  parcel: person('ParcelGo', 'tracking@parcelgo.test'),
  spam1: person('Crypto Gains', 'win@profit-now.test'),
  spam2: person('Prize Department', 'claim@lucky-draw.test'),
}

export interface ScriptedMessage {
  /** "me" for the mailbox owner */
  from: Address | 'me'
  text: string
  attach?: 'photo' | 'pdf' | 'binary'
}

export interface Conversation {
  mailbox: 'work' | 'personal'
  folder: string
  subject: string
  with: Address[]
  messages: ScriptedMessage[]
  flagged?: boolean
}

export const CONVERSATIONS: Conversation[] = [
  {
    mailbox: 'work', folder: 'INBOX', subject: 'Atlas launch checklist', with: [PEOPLE.priya, PEOPLE.jonas], flagged: true,
    messages: [
      { from: PEOPLE.priya, text: 'Hi both,\n\nI put the launch checklist for Atlas in the shared drive. Could you each go through your part by Thursday?\n\n- Alex: release notes and the migration guide\n- Jonas: load test on the staging cluster\n\nThanks!\nPriya' },
      { from: 'me', text: 'Hi Priya,\n\nRelease notes are drafted; I will finish the migration guide tomorrow morning.\n\nAlex' },
      { from: PEOPLE.jonas, text: 'Load test is running now. First numbers look fine: p95 at 180 ms with 2,000 concurrent users. Full report tonight.\n\nJonas' },
      { from: PEOPLE.priya, text: 'Great, thank you. Let us do a final go/no-go on Friday at 10:00.\n\nPriya' },
    ],
  },
  {
    mailbox: 'work', folder: 'INBOX', subject: 'Contract renewal for 2027', with: [PEOPLE.emily],
    messages: [
      { from: PEOPLE.emily, text: 'Dear Alex,\n\nattached is the draft of the renewal. The main change is the support tier in section 4. Let me know if your legal team has questions.\n\nBest regards,\nEmily Carter\nAcme Corp', attach: 'pdf' },
      { from: 'me', text: 'Dear Emily,\n\nthank you. Legal will have comments by next Wednesday.\n\nBest,\nAlex' },
      { from: PEOPLE.emily, text: 'Perfect, talk then.\n\nEmily' },
    ],
  },
  {
    mailbox: 'work', folder: 'INBOX', subject: 'Design review: new onboarding', with: [PEOPLE.sofia, PEOPLE.tom],
    messages: [
      { from: PEOPLE.sofia, text: 'Hello team,\n\nhere is a first look at the new onboarding screens. I attached the hero picture we discussed.\n\nSofia', attach: 'photo' },
      { from: PEOPLE.tom, text: 'Love the colours. Can we make the skip button more visible?\n\nTom' },
      { from: 'me', text: 'Agreed with Tom. Otherwise this is ready for user testing.\n\nAlex' },
      { from: PEOPLE.sofia, text: 'Updated version coming this afternoon.\n\nSofia' },
      { from: PEOPLE.sofia, text: 'Done — the skip button now sits top right with full contrast. Prototype link is in the project channel.\n\nSofia' },
    ],
  },
  {
    mailbox: 'work', folder: 'INBOX', subject: 'Database export for the audit', with: [PEOPLE.jonas],
    messages: [
      { from: PEOPLE.jonas, text: 'Alex,\n\nthe auditors asked for the anonymised export. It is attached (encrypted with the usual key).\n\nJonas', attach: 'binary' },
      { from: 'me', text: 'Got it, forwarding to the auditors now. Thanks!\n\nAlex' },
    ],
  },
  {
    mailbox: 'work', folder: 'INBOX', subject: 'Lunch on Friday?', with: [PEOPLE.tom],
    messages: [
      { from: PEOPLE.tom, text: 'The new ramen place opened around the corner. Friday 12:30?\n\nTom' },
      { from: 'me', text: 'Count me in!' },
    ],
  },
  {
    mailbox: 'work', folder: 'Projects/Borealis', subject: 'Borealis: data retention question', with: [PEOPLE.marcus],
    messages: [
      { from: PEOPLE.marcus, text: 'Hi Alex,\n\nhow long does Borealis keep raw event data? Our compliance team needs a number for the DPA.\n\nMarcus' },
      { from: 'me', text: 'Hi Marcus,\n\n90 days for raw events, 2 years for aggregates. Both are configurable per workspace.\n\nAlex' },
      { from: PEOPLE.marcus, text: 'That works for us, thanks.\n\nMarcus' },
    ],
  },
  {
    mailbox: 'work', folder: 'Clients/Acme Corp', subject: 'Quarterly business review', with: [PEOPLE.emily, PEOPLE.marcus],
    messages: [
      { from: PEOPLE.marcus, text: 'Team,\n\nproposing 14:00–15:30 on the 21st for the QBR. Agenda: usage, roadmap, support cases.\n\nMarcus' },
      { from: PEOPLE.emily, text: 'Works for me.' },
      { from: 'me', text: 'Works for me too. I will bring the roadmap slides.' },
    ],
  },
  {
    mailbox: 'personal', folder: 'INBOX', subject: 'Фотографии с дачи', with: [PEOPLE.mama], flagged: true,
    messages: [
      { from: PEOPLE.mama, text: 'Сашенька, привет!\n\nОтправляю фотографии с дачи. Яблоки в этом году просто огромные. Приезжайте в субботу, испеку пирог.\n\nЦелую, мама', attach: 'photo' },
      { from: 'me', text: 'Мам, какие красивые фото! В субботу приедем к обеду.\n\nСаша' },
      { from: PEOPLE.mama, text: 'Жду! Возьмите с собой банки для варенья.' },
    ],
  },
  {
    mailbox: 'personal', folder: 'INBOX', subject: 'Встреча выпускников', with: [PEOPLE.dmitry, PEOPLE.olga],
    messages: [
      { from: PEOPLE.dmitry, text: 'Привет всем!\n\nПредлагаю собраться 12-го в кафе «Пушкин» в 19:00. Кто сможет?\n\nДима' },
      { from: PEOPLE.olga, text: 'Я за! Возьму с собой старые фотографии из лагеря.' },
      { from: 'me', text: 'Буду, но могу опоздать минут на двадцать.' },
      { from: PEOPLE.dmitry, text: 'Отлично, столик забронировал на восемь человек.' },
    ],
  },
  {
    mailbox: 'personal', folder: 'INBOX', subject: 'Weekend hike', with: [PEOPLE.sam],
    messages: [
      { from: PEOPLE.sam, text: 'Hey! Weather looks great for Saturday. Ridge trail, meet at the parking lot at 8?\n\nSam' },
      { from: 'me', text: 'Sounds good. I will bring coffee.' },
    ],
  },
  {
    mailbox: 'personal', folder: 'Travel/2025', subject: 'Билеты в Казань', with: [PEOPLE.irina],
    messages: [
      { from: PEOPLE.irina, text: 'Саша, билеты купила, маршрутная квитанция во вложении. Поезд в 22:40 с Казанского вокзала.\n\nИра', attach: 'pdf' },
      { from: 'me', text: 'Спасибо, Ира! Встречаемся у табло.' },
    ],
  },
]

export interface Template {
  from: Address
  subject: string
  text: string
  html?: string
  folder: string
  mailbox: 'work' | 'personal'
  attach?: 'photo' | 'pdf' | 'binary'
}

const forgeTitles = [
  'Fix race in session refresh', 'Add retry to webhook delivery', 'Bump dependencies', 'Cache folder counts',
  'Speed up search indexing', 'Remove legacy export endpoint', 'Support IDN addresses', 'Paginate audit log',
  'Document the rate limits', 'Handle empty subjects', 'Lazy-load attachments', 'Upgrade the build image',
]

export function forgeNotification(n: number): Template {
  const title = forgeTitles[n % forgeTitles.length]!
  const number = 1200 + n
  const kind = n % 3
  const repo = n % 2 ? 'northwind/atlas' : 'northwind/borealis'
  return {
    from: kind === 2 ? PEOPLE.ci : PEOPLE.forge,
    subject: kind === 2 ? `[${repo}] Build #${number + 4000} failed on main` : `[${repo}] ${title} (#${number})`,
    text:
      kind === 0
        ? `@jonas-weber requested your review on ${repo}#${number}.\n\n${title}\n\nFiles changed: ${3 + (n % 9)}\n\nView it on Forge: https://forge.test/${repo}/pull/${number}`
        : kind === 1
          ? `@priya-raman commented on ${repo}#${number}:\n\n> Looks good overall, one question about the timeout default.\n\nView it on Forge: https://forge.test/${repo}/pull/${number}#comment`
          : `The build of main at ${(0x5a3f9c + n * 7919).toString(16)} failed.\n\nFailed step: test (unit)\n  ✗ mail/sync.test.ts › resumes after a dropped connection\n\nLogs: https://forge.test/${repo}/builds/${number + 4000}`,
    folder: n % 4 === 0 ? 'Projects/Atlas' : 'INBOX',
    mailbox: 'work',
  }
}

export function calendarInvite(n: number): Template {
  const topics = ['Sprint planning', '1:1 with Priya', 'Architecture sync', 'Security review', 'All hands', 'Retro']
  const topic = topics[n % topics.length]!
  return {
    from: PEOPLE.calendar,
    subject: `Invitation: ${topic} @ ${['Mon', 'Tue', 'Wed', 'Thu', 'Fri'][n % 5]} ${9 + (n % 8)}:00`,
    text: `${topic}\nWhen: ${['Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday'][n % 5]}, ${9 + (n % 8)}:00 – ${10 + (n % 8)}:00\nWhere: Room Fjord / video call\n\nAccept, decline or propose a new time in your calendar.`,
    folder: 'INBOX',
    mailbox: 'work',
  }
}

const remote = (host: string, path: string) => `https://${host}/${path}`
const pixel = (host: string, id: string) =>
  `<img src="https://${host}/open/${id}.gif" width="1" height="1" alt="" style="display:block;border:0">`

export function newsletter(n: number): Template {
  const kind = n % 4
  if (kind === 0) {
    const issue = 400 + n
    return {
      from: PEOPLE.weekly,
      subject: `Frontend Weekly #${issue}: ${['Signals everywhere', 'The state of CSS', 'Faster builds', 'Accessible dialogs'][n % 4]}`,
      text: '',
      html: `<!doctype html><html><body style="margin:0;background:#f4f1ee"><table width="100%" cellpadding="0" cellspacing="0"><tr><td align="center">
<table width="600" style="background:#ffffff;font-family:Georgia,serif;color:#222"><tr><td style="padding:24px">
<img src="${remote('img.frontendweekly.test', `issues/${issue}/header.png`)}" width="552" alt="Frontend Weekly" style="display:block;width:100%">
<h1 style="font-size:26px">Issue ${issue}</h1>
<p>This week: why fine-grained reactivity keeps winning, a deep dive into container queries, and the smallest possible router.</p>
<h2 style="font-size:18px">Top story</h2>
<p><a href="https://frontendweekly.test/r/${issue}/1">Rendering ten thousand rows without a virtual list</a> — a careful look at what the browser does for you.</p>
<p><img src="${remote('img.frontendweekly.test', `issues/${issue}/chart.png`)}" width="552" alt="Benchmark chart"></p>
<h2 style="font-size:18px">In brief</h2><ul><li>Popover API lands everywhere</li><li>New color functions explained</li><li>A checklist for keyboard users</li></ul>
<p style="font-size:12px;color:#888">You receive this because you subscribed at frontendweekly.test. <a href="https://frontendweekly.test/unsubscribe">Unsubscribe</a></p>
${pixel('t.frontendweekly.test', `w${issue}`)}
</td></tr></table></td></tr></table></body></html>`,
      folder: 'INBOX',
      mailbox: 'work',
    }
  }
  if (kind === 1) {
    return {
      from: PEOPLE.shop,
      subject: ['Autumn sale: 30% off rain jackets', 'New arrivals for the trail', 'Your weekend gear checklist', 'Last chance: free shipping ends tonight'][n % 4]!,
      text: '',
      html: `<html><body style="font-family:Helvetica,Arial,sans-serif;background:#fff"><div style="max-width:600px;margin:auto">
<a href="https://trailhead-outdoor.test/c/${n}"><img src="${remote('cdn.trailhead-outdoor.test', `mail/banner-${n}.jpg`)}" alt="Autumn collection" width="600" style="width:100%"></a>
<h1 style="color:#2f5d3a">Gear up for the season</h1>
<table width="100%"><tr>
<td><img src="${remote('cdn.trailhead-outdoor.test', 'mail/jacket.jpg')}" width="180" alt="Rain jacket"><br>Rain jacket <b>€89</b></td>
<td><img src="${remote('cdn.trailhead-outdoor.test', 'mail/boots.jpg')}" width="180" alt="Boots"><br>Hiking boots <b>€129</b></td>
<td><img src="${remote('cdn.trailhead-outdoor.test', 'mail/pack.jpg')}" width="180" alt="Backpack"><br>Daypack <b>€59</b></td></tr></table>
<p style="font-size:11px;color:#999">Trailhead Outdoor · 12 Forest Road · <a href="https://trailhead-outdoor.test/unsubscribe">Unsubscribe</a></p>
${pixel('track.trailhead-outdoor.test', `o${n}`)}</div></body></html>`,
      folder: n % 3 === 0 ? 'Receipts' : 'INBOX',
      mailbox: 'work',
    }
  }
  if (kind === 2) {
    return {
      from: PEOPLE.cinema,
      subject: `This week at Cinema Paradiso`,
      text: '',
      html: `<html><body style="background:#111;color:#eee;font-family:Arial,sans-serif"><div style="max-width:560px;margin:auto;padding:16px">
<img src="${remote('media.cinema-paradiso.test', `weekly/${n}/poster.jpg`)}" width="560" alt="This week's films">
<h2>Now showing</h2><p><b>The Lighthouse Keeper</b> — daily 19:00 and 21:30</p><p><b>Summer in Marseille</b> — Fri–Sun 17:00</p>
<p><a style="color:#f2a464" href="https://cinema-paradiso.test/tickets">Book tickets</a></p>
${pixel('stats.cinema-paradiso.test', `c${n}`)}</div></body></html>`,
      folder: 'INBOX',
      mailbox: 'personal',
    }
  }
  return {
    from: PEOPLE.express,
    subject: ['Горящие туры: Калининград от 9 900 ₽', 'Скидки на поезда до конца недели', 'Куда поехать в ноябре'][n % 3]!,
    text: '',
    html: `<html><body style="font-family:Arial,sans-serif"><div style="max-width:600px;margin:auto">
<img src="${remote('img.sev-express.test', `promo/${n}.jpg`)}" width="600" alt="Путешествия">
<h1 style="color:#1d4f91">Путешествуйте выгодно</h1>
<p>Только до воскресенья: скидки до 40% на направления по всей стране. Успейте забронировать!</p>
<p><a href="https://sev-express.test/deals/${n}">Смотреть предложения</a></p>
<p style="font-size:11px;color:#888">Вы получили это письмо, потому что подписались на рассылку. <a href="https://sev-express.test/unsubscribe">Отписаться</a></p>
${pixel('pixel.sev-express.test', `e${n}`)}</div></body></html>`,
    folder: 'INBOX',
    mailbox: 'personal',
  }
}

export function personalNotice(n: number): Template {
  const kind = n % 5
  if (kind === 0) {
    return {
      from: PEOPLE.severBank,
      subject: `Выписка по карте за ${['январь', 'февраль', 'март', 'апрель', 'май', 'июнь', 'июль', 'август', 'сентябрь', 'октябрь', 'ноябрь', 'декабрь'][n % 12]}`,
      text: 'Здравствуйте!\n\nВыписка по вашей карте •• 4821 во вложении.\n\nС уважением,\nБанк «Северный»',
      folder: 'INBOX',
      mailbox: 'personal',
      attach: 'pdf',
    }
  }
  if (kind === 1) {
    return {
      from: PEOPLE.parcel,
      subject: `Your parcel PG${(884100 + n * 37).toString()} is on its way`,
      text: `Good news! Your parcel left the sorting centre and will arrive in 2–3 days.\n\nTrack it: https://parcelgo.test/t/PG${884100 + n * 37}`,
      folder: 'INBOX',
      mailbox: 'personal',
    }
  }
  if (kind === 2) {
    return {
      from: PEOPLE.books,
      subject: ['Новинки месяца', 'Встреча с автором в субботу', 'Ваша подборка книг'][n % 3]!,
      text: 'Добрый день!\n\nВ этом месяце в клубе: новый роман о северных городах, сборник эссе и переиздание любимой классики. Члены клуба получают скидку 15%.\n\nДо встречи в «Переплёте»!',
      folder: 'INBOX',
      mailbox: 'personal',
    }
  }
  if (kind === 3) {
    return {
      from: PEOPLE.bank,
      subject: 'Your monthly statement is ready',
      text: 'Hello Alex,\n\nyour statement for the account ending 0932 is attached.\n\nHarbor Bank',
      folder: 'Receipts',
      mailbox: 'work',
      attach: 'pdf',
    }
  }
  return {
    from: PEOPLE.hr,
    subject: ['Reminder: submit your expenses', 'Office closed on Monday', 'Welcome our new colleagues', 'Benefits enrolment opens'][n % 4]!,
    text: 'Hi everyone,\n\na short note from the People team. Details are on the intranet page. Reach out if you have questions.\n\nPeople Team',
    folder: 'INBOX',
    mailbox: 'work',
  }
}

export const SPAM: Template[] = [
  { from: PEOPLE.spam1, subject: 'Turn 100 into 10,000 in a week!!!', text: 'Act now, this offer will not last. Click here to claim your crypto profits.', folder: 'Junk', mailbox: 'work' },
  { from: PEOPLE.spam2, subject: 'You have won a brand new phone', text: 'Congratulations! Confirm your address to receive your prize.', folder: 'Junk', mailbox: 'work' },
  { from: PEOPLE.spam2, subject: 'Вы выиграли приз!', text: 'Поздравляем! Для получения приза перейдите по ссылке.', folder: '[Gmail]/Spam', mailbox: 'personal' },
]

/** Texts for the large generated mailbox: shared bodies keep 100,000 messages small. */
export const BULK_SUBJECTS = [
  'Weekly metrics report', 'Re: staging deploy', 'Invoice reminder', 'Customer feedback digest', 'Standup notes',
  'Re: Re: budget planning', 'Security advisory', 'Incident postmortem', 'Hiring update', 'Отчёт за неделю',
]
export const BULK_SENDERS: Address[] = [PEOPLE.priya, PEOPLE.jonas, PEOPLE.tom, PEOPLE.emily, PEOPLE.marcus, PEOPLE.sofia, PEOPLE.forge, PEOPLE.ci, PEOPLE.hr, PEOPLE.olga]
export const BULK_TEXTS = BULK_SUBJECTS.map(
  (subject, i) => `${subject}\n\nThis is message text number ${i + 1} of the generated archive: numbers, notes and a few links to dashboards.\n\nBest,\n${BULK_SENDERS[i]!.name}`,
)
