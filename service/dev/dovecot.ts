// A real IMAP server on this machine: Debian's Dovecot, started unprivileged on loopback from a
// configuration of its own in a folder of its own (IMAP and LMTP ports, a passwd-file of users,
// maildir storage, the special-use folders). The service's tests start it in a scratch folder on free
// ports; the run command keeps one in its data folder on a fixed port, so that the mailbox the
// service was given stays where it was. Dovecot refuses to hand mail to uid 0, so when this runs as
// root (CI) the whole server runs as `nobody` and owns its folder.
import { spawn, type ChildProcess } from 'node:child_process'
import { once } from 'node:events'
import { chownSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, readdirSync, statSync } from 'node:fs'
import { createServer, createConnection, type Socket } from 'node:net'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'

const DOVECOT = '/usr/sbin/dovecot'
const DOVEADM = '/usr/bin/doveadm'
const START_LIMIT_MS = 10_000

export interface DovecotOptions {
  /** A folder kept between starts (mail, users); without it a scratch folder removed at stop. */
  root?: string
  /** The IMAP port; without it a free one. */
  imapPort?: number
  /** The special-use folders the server creates for every user, by name. */
  folders?: Array<{ name: string; specialUse: string }>
  /** Told of every process started, for a test run's account of what it left open. */
  watch?: (what: string, child: ChildProcess) => void
  /** The capabilities announced after login, in place of Dovecot's own (to stand for a server
   * without some extension); Dovecot's list when not given. */
  imapCapability?: string
  /** A certificate and its key (PEM): the server then also listens for implicit TLS on `imapsPort`
   * and offers STARTTLS on the plain port. */
  tls?: { cert: string; key: string }
  /** Also accept OAuth bearer tokens (XOAUTH2 and OAUTHBEARER), each checked at login by posting it to
   * this introspection address, which answers `{"active": true, "username": <user>}` for a good one. */
  oauth2IntrospectionUrl?: string
}

/** The folders a user has from the start, as most providers make them. */
export const STANDARD_FOLDERS = [
  { name: 'Drafts', specialUse: '\\Drafts' },
  { name: 'Sent', specialUse: '\\Sent' },
  { name: 'Trash', specialUse: '\\Trash' },
  { name: 'Junk', specialUse: '\\Junk' },
  { name: 'Archive', specialUse: '\\Archive' },
]

export interface Dovecot {
  host: string
  imapPort: number
  lmtpPort: number
  /** The implicit-TLS port, when started with a certificate; 0 otherwise. */
  imapsPort: number
  /** The folder separator the server announces. */
  delimiter: string
  /** Adds a user (an address such as "ada@example.test"); its mail folder appears on first use. */
  addUser(name: string, password: string): Promise<void>
  /** Delivers one message: to the inbox through LMTP, to another folder with `doveadm save`. */
  deliver(user: string, message: string | Buffer, folder?: string): Promise<void>
  /** Runs doveadm against this server as its mail user; resolves with its standard output. */
  doveadm(...args: string[]): Promise<string>
  /** The folder that holds a user's maildir (for tests that damage the server's indexes). */
  maildir(user: string): string
  /** The server's log so far (for a failing test's message). */
  log(): string
  stop(): Promise<void>
}

interface RunAs {
  uid: number
  gid: number
  name: string
}

function runAs(): RunAs | undefined {
  if (process.getuid?.() !== 0) return undefined
  const line = readFileSync('/etc/passwd', 'utf8')
    .split('\n')
    .find((entry) => entry.startsWith('nobody:'))
  if (!line) throw new Error('running as root, and there is no "nobody" user for Dovecot to run as')
  const [, , uid, gid] = line.split(':')
  return { uid: Number(uid), gid: Number(gid), name: 'nobody' }
}

async function freePort(): Promise<number> {
  const server = createServer()
  server.listen(0, '127.0.0.1')
  await once(server, 'listening')
  const address = server.address()
  const port = typeof address === 'object' && address ? address.port : 0
  server.close()
  await once(server, 'close')
  return port
}

function chownTree(path: string, owner: RunAs): void {
  chownSync(path, owner.uid, owner.gid)
  if (!statSync(path).isDirectory()) return
  for (const entry of readdirSync(path)) chownTree(join(path, entry), owner)
}

function configuration(
  root: string,
  user: { name: string; group: string; uid: number; gid: number },
  ports: { imap: number; lmtp: number; imaps: number },
  folders: Array<{ name: string; specialUse: string }>,
  extra: { imapCapability?: string; tls: boolean; oauth2: boolean },
): string {
  const { oauth2 } = extra
  // Tokens are checked by the oauth2 database first; the passwd-file stays for passwords and for the
  // lookups of delivery (a token never matches a stored password).
  const oauth2Passdb = oauth2
    ? `passdb {
  driver = oauth2
  mechanisms = xoauth2 oauthbearer
  args = ${root}/oauth2.conf.ext
}
`
    : ''
  return `
base_dir = ${root}/run
state_dir = ${root}/state
log_path = ${root}/log/dovecot.log
info_log_path = ${root}/log/dovecot.log
debug_log_path = ${root}/log/dovecot.log
protocols = imap lmtp
listen = 127.0.0.1
${extra.tls ? `ssl = yes\nssl_cert = <${root}/tls/cert.pem\nssl_key = <${root}/tls/key.pem` : 'ssl = no'}
disable_plaintext_auth = no
auth_mechanisms = plain login${oauth2 ? ' xoauth2 oauthbearer' : ''}
# A refused login answers at once: the tests that use a wrong password need not wait.
auth_failure_delay = 0 secs
default_internal_user = ${user.name}
default_internal_group = ${user.group}
default_login_user = ${user.name}
first_valid_uid = ${user.uid}
last_valid_uid = ${user.uid}
first_valid_gid = ${user.gid}
mail_location = maildir:~/Maildir
mail_max_userip_connections = 40
postmaster_address = postmaster@example.test
hostname = dovecot.test
shutdown_clients = yes
login_trusted_networks = 127.0.0.1
${oauth2Passdb}passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u ${root}/users/%u
}
userdb {
  driver = static
  args = uid=${user.uid} gid=${user.gid} home=${root}/home/%u
}
namespace inbox {
  inbox = yes
  separator = /
${folders.map((f) => `  mailbox "${f.name}" {\n    special_use = ${f.specialUse}\n    auto = subscribe\n  }\n`).join('')}}
protocol imap {
  imap_idle_notify_interval = 1 secs
${extra.imapCapability ? `  imap_capability = ${extra.imapCapability}\n` : ''}}
service imap-login {
  chroot =
  user = ${user.name}
  inet_listener imap {
    address = 127.0.0.1
    port = ${ports.imap}
  }
  inet_listener imaps {
    address = 127.0.0.1
    port = ${ports.imaps}
    ssl = yes
  }
}
service lmtp {
  user = ${user.name}
  inet_listener lmtp {
    address = 127.0.0.1
    port = ${ports.lmtp}
  }
  unix_listener lmtp {
    mode = 0600
  }
}
service imap {
  user = ${user.name}
}
service auth {
  user = ${user.name}
  unix_listener auth-userdb {
    mode = 0600
    user = ${user.name}
  }
}
service auth-worker {
  user = ${user.name}
}
service anvil {
  chroot =
  user = ${user.name}
}
service stats {
  user = ${user.name}
}
service doveadm {
  user = ${user.name}
}
service config {
  user = ${user.name}
}
service dict {
  user = ${user.name}
}
service log {
  user = ${user.name}
}
service indexer-worker {
  user = ${user.name}
}
service imap-urlauth-login {
  chroot =
}
service pop3-login {
  chroot =
}
service submission-login {
  chroot =
}
service managesieve-login {
  chroot =
}
`
}

function waitForPort(port: number, limitMs: number, exited: () => string | undefined): Promise<void> {
  const deadline = Date.now() + limitMs
  return new Promise((resolve, reject) => {
    const attempt = (): void => {
      const failure = exited()
      if (failure) return reject(new Error(failure))
      const socket = createConnection({ host: '127.0.0.1', port })
      socket.once('connect', () => {
        socket.destroy()
        resolve()
      })
      socket.once('error', () => {
        socket.destroy()
        if (Date.now() > deadline) reject(new Error(`Dovecot did not listen on ${port} within ${limitMs} ms`))
        else setTimeout(attempt, 50)
      })
    }
    attempt()
  })
}

function run(command: string, args: string[], owner: RunAs | undefined, watch: DovecotOptions['watch'], input?: Buffer): Promise<string> {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, {
      stdio: ['pipe', 'pipe', 'pipe'],
      ...(owner ? { uid: owner.uid, gid: owner.gid } : {}),
      env: { PATH: process.env.PATH ?? '/usr/bin:/bin', HOME: '/tmp' },
    })
    watch?.(`${command} ${args.slice(2, 4).join(' ')}`, child)
    const out: Buffer[] = []
    const err: Buffer[] = []
    child.stdout.on('data', (chunk: Buffer) => out.push(chunk))
    child.stderr.on('data', (chunk: Buffer) => err.push(chunk))
    child.once('error', reject)
    child.once('close', (code) => {
      if (code === 0) resolve(Buffer.concat(out).toString('utf8'))
      else reject(new Error(`${command} ${args.join(' ')} failed (${code}): ${Buffer.concat(err).toString('utf8').trim()}`))
    })
    child.stdin.end(input)
  })
}

/** Speaks just enough LMTP to hand one message to one local user. */
async function lmtpDeliver(port: number, recipient: string, message: Buffer): Promise<void> {
  const socket: Socket = createConnection({ host: '127.0.0.1', port })
  socket.setTimeout(10_000)
  let buffer = ''
  const waiters: Array<(line: string) => void> = []
  const replies: string[] = []
  socket.on('data', (chunk: Buffer) => {
    buffer += chunk.toString('latin1')
    let end: number
    while ((end = buffer.indexOf('\r\n')) >= 0) {
      const line = buffer.slice(0, end)
      buffer = buffer.slice(end + 2)
      // Only the last line of a multi-line reply ("250 …", not "250-…") completes it.
      if (/^\d{3} /.test(line) || /^\d{3}$/.test(line)) {
        const waiter = waiters.shift()
        if (waiter) waiter(line)
        else replies.push(line)
      }
    }
  })
  const failed = new Promise<never>((_, reject) => {
    socket.once('error', reject)
    socket.once('timeout', () => reject(new Error('LMTP timed out')))
  })
  const reply = (): Promise<string> =>
    Promise.race([failed, new Promise<string>((resolve) => (replies.length ? resolve(replies.shift()!) : waiters.push(resolve)))])
  const expect = async (code: string, sent: string): Promise<void> => {
    const line = await reply()
    if (!line.startsWith(code)) throw new Error(`LMTP ${sent}: ${line}`)
  }
  try {
    await expect('220', 'greeting')
    socket.write('LHLO tests.example\r\n')
    await expect('250', 'LHLO')
    socket.write('MAIL FROM:<sender@example.test>\r\n')
    await expect('250', 'MAIL FROM')
    socket.write(`RCPT TO:<${recipient}>\r\n`)
    await expect('250', 'RCPT TO')
    socket.write('DATA\r\n')
    await expect('354', 'DATA')
    const text = message.toString('latin1').replace(/\r?\n/g, '\r\n')
    const stuffed = text.replace(/^\./gm, '..')
    socket.write(Buffer.from(stuffed + (stuffed.endsWith('\r\n') ? '' : '\r\n') + '.\r\n', 'latin1'))
    await expect('250', 'message')
    socket.write('QUIT\r\n')
  } finally {
    socket.end()
    socket.destroy()
  }
}

/** A Dovecot left running from this folder by a process that ended without stopping it holds the
 * port: it goes first. Only a process whose command names this folder's configuration is touched. */
function endLeftover(root: string, configPath: string): void {
  let pid = 0
  try {
    pid = Number(readFileSync(join(root, 'run', 'master.pid'), 'utf8').trim())
  } catch {
    return
  }
  if (!Number.isInteger(pid) || pid <= 1) return
  let command = ''
  try {
    command = readFileSync(`/proc/${pid}/cmdline`, 'utf8')
  } catch {
    return
  }
  if (!command.includes(configPath)) return
  try {
    process.kill(-pid, 'SIGKILL')
  } catch {
    try {
      process.kill(pid, 'SIGKILL')
    } catch {
      // Gone meanwhile.
    }
  }
}

export async function startDovecot(options: DovecotOptions = {}): Promise<Dovecot> {
  const { watch } = options
  const owner = runAs()
  const kept = options.root !== undefined
  const root = kept ? resolve(options.root!) : mkdtempSync(join(tmpdir(), 'pelimo-dovecot-'))
  const configPath = join(root, 'dovecot.conf')
  if (kept) endLeftover(root, configPath)
  // What a previous run left in its run folder (sockets, the master's pid) is not this run's.
  if (kept) rmSync(join(root, 'run'), { recursive: true, force: true })
  for (const folder of ['run', 'state', 'log', 'home', 'users']) mkdirSync(join(root, folder), { recursive: true })
  if (!existsSync(join(root, 'log/dovecot.log'))) writeFileSync(join(root, 'log/dovecot.log'), '')
  const me = owner ?? { uid: process.getuid!(), gid: process.getgid!(), name: (await import('node:os')).userInfo().username }
  const group = owner ? String(owner.gid) : String(process.getgid!())
  const groupName = readFileSync('/etc/group', 'utf8')
    .split('\n')
    .map((line) => line.split(':'))
    .find((fields) => fields[2] === group)?.[0]
  if (!groupName) throw new Error(`no group with id ${group} for Dovecot`)
  const ports = { imap: options.imapPort ?? (await freePort()), lmtp: await freePort(), imaps: options.tls ? await freePort() : 0 }
  if (options.tls) {
    mkdirSync(join(root, 'tls'), { recursive: true })
    writeFileSync(join(root, 'tls/cert.pem'), options.tls.cert)
    writeFileSync(join(root, 'tls/key.pem'), options.tls.key, { mode: 0o600 })
  }
  const oauth2 = options.oauth2IntrospectionUrl !== undefined
  if (oauth2) {
    // Every login asks the provider: a revoked or expired token is refused at once.
    writeFileSync(join(root, 'oauth2.conf.ext'), [
      'introspection_mode = post',
      `introspection_url = ${options.oauth2IntrospectionUrl}`,
      'force_introspection = yes',
      'username_attribute = username',
      'active_attribute = active',
      'active_value = true',
      '',
    ].join('\n'))
  }
  const extra = { imapCapability: options.imapCapability, tls: Boolean(options.tls), oauth2 }
  writeFileSync(configPath, configuration(root, { name: me.name, group: groupName, uid: me.uid, gid: me.gid }, ports, options.folders ?? STANDARD_FOLDERS, extra))
  if (owner) chownTree(root, owner)

  const child: ChildProcess = spawn(DOVECOT, ['-F', '-c', configPath], {
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
    ...(owner ? { uid: owner.uid, gid: owner.gid } : {}),
    env: { PATH: process.env.PATH ?? '/usr/bin:/bin', HOME: root },
  })
  watch?.('Dovecot', child)
  let output = ''
  child.stdout?.on('data', (chunk: Buffer) => (output += chunk.toString()))
  child.stderr?.on('data', (chunk: Buffer) => (output += chunk.toString()))
  let exitedWith: string | undefined
  child.once('exit', (code, signal) => (exitedWith = `Dovecot exited (${code ?? signal}): ${output.trim()} ${readLog()}`))
  const readLog = (): string => {
    try {
      return readFileSync(join(root, 'log/dovecot.log'), 'utf8')
    } catch {
      return ''
    }
  }
  const signalGroup = (signal: NodeJS.Signals): void => {
    try {
      if (child.pid) process.kill(-child.pid, signal)
    } catch {
      // Already gone.
    }
  }
  const stop = async (): Promise<void> => {
    if (child.exitCode === null && child.signalCode === null) {
      // The whole process group at once: on SIGTERM the master waits seconds for its login
      // processes, and maildir keeps every message it has acknowledged in a file of its own.
      const exited = once(child, 'exit')
      signalGroup('SIGKILL')
      await exited
    }
    if (!kept) rmSync(root, { recursive: true, force: true })
  }
  try {
    await waitForPort(ports.imap, START_LIMIT_MS, () => exitedWith)
    await waitForPort(ports.lmtp, START_LIMIT_MS, () => exitedWith)
    if (ports.imaps) await waitForPort(ports.imaps, START_LIMIT_MS, () => exitedWith)
  } catch (error) {
    await stop()
    throw error
  }

  const doveadm = (...args: string[]): Promise<string> => run(DOVEADM, ['-c', configPath, ...args], owner, watch)
  return {
    host: '127.0.0.1',
    imapPort: ports.imap,
    lmtpPort: ports.lmtp,
    imapsPort: ports.imaps,
    delimiter: '/',
    async addUser(name, password) {
      if (/[:\s/]/.test(name) || /[\n\r]/.test(password)) throw new Error(`unusable test user ${JSON.stringify(name)}`)
      // A file per user: Dovecot looks at a passwd-file at most once a second, and a new file is read at once.
      const file = join(root, 'users', name)
      writeFileSync(file, `${name}:{PLAIN}${password}\n`)
      if (owner) chownSync(file, owner.uid, owner.gid)
    },
    async deliver(user, message, folder) {
      const bytes = typeof message === 'string' ? Buffer.from(message, 'utf8') : message
      if (!folder || folder === 'INBOX') await lmtpDeliver(ports.lmtp, user, bytes)
      else await run(DOVEADM, ['-c', configPath, 'save', '-u', user, '-m', folder], owner, watch, bytes)
    },
    doveadm,
    maildir: (user) => join(root, 'home', user, 'Maildir'),
    log: readLog,
    stop,
  }
}
