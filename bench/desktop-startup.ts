// Start-up time and memory of the desktop shell against a bare GTK + WebKitGTK window that loads
// the same embedded index.html, measured alternately in the same run; plus the executable's size.
// Run with `make bench-desktop` (it builds first and provides the display and bus).
import { spawn, execFileSync, type ChildProcess } from 'node:child_process'
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'

const root = fileURLToPath(new URL('..', import.meta.url))
const build = join(root, 'build', 'shell')
const subjects = { shell: join(build, 'pelimo'), bare: join(build, 'pelimo-bench-bare') }
const rounds = Number(process.env.BENCH_ROUNDS ?? 7)
const settleMs = 3000

function descendants(pid: number): number[] {
  const found = [pid]
  for (let i = 0; i < found.length; i++) {
    const id = found[i]!
    let tasks: string[] = []
    try {
      tasks = readdirSync(`/proc/${id}/task`)
    } catch {
      continue
    }
    for (const task of tasks) {
      try {
        const children = readFileSync(`/proc/${id}/task/${task}/children`, 'utf8').trim()
        for (const child of children.split(/\s+/).filter(Boolean)) found.push(Number(child))
      } catch {
        // the task ended meanwhile
      }
    }
  }
  return found
}

function pssKb(pid: number): number {
  try {
    const match = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m)
    return match ? Number(match[1]) : 0
  } catch {
    return 0
  }
}

interface Sample {
  loadMs: number
  pssMb: number
  processes: number
}

async function measure(binary: string, args: string[]): Promise<Sample> {
  const profile = mkdtempSync(join(tmpdir(), 'pelimo-bench-'))
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] })
  const address = await new Promise<string>((resolve) => {
    let text = ''
    bus.stdout!.on('data', (chunk: Buffer) => {
      text += chunk.toString()
      if (text.includes('\n')) resolve(text.split('\n')[0]!.trim())
    })
  })
  const env = {
    ...process.env,
    DBUS_SESSION_BUS_ADDRESS: address,
    XDG_DATA_HOME: join(profile, 'data'),
    XDG_CACHE_HOME: join(profile, 'cache'),
    XDG_CONFIG_HOME: join(profile, 'config'),
    NO_AT_BRIDGE: '1',
    G_MESSAGES_DEBUG: 'pelimo',
  }
  const started = performance.now()
  const child: ChildProcess = spawn(binary, args, { env, stdio: ['ignore', 'pipe', 'pipe'] })
  try {
    const loadMs = await new Promise<number>((resolve, reject) => {
      let text = ''
      const timer = setTimeout(() => reject(new Error(`${binary}: no load-finished within 30 s\n${text}`)), 30_000)
      // GLib writes debug messages to stdout, the bare window writes to stderr.
      const watch = (chunk: Buffer) => {
        text += chunk.toString()
        if (text.includes('page loaded')) {
          clearTimeout(timer)
          resolve(performance.now() - started)
        }
      }
      child.stdout!.on('data', watch)
      child.stderr!.on('data', watch)
      child.once('exit', (code) => reject(new Error(`${binary} exited (${code})\n${text}`)))
    })
    await new Promise((r) => setTimeout(r, settleMs))
    const pids = descendants(child.pid!)
    const pss = pids.reduce((sum, pid) => sum + pssKb(pid), 0)
    return { loadMs, pssMb: pss / 1024, processes: pids.length }
  } finally {
    child.kill('SIGTERM')
    await new Promise((r) => (child.exitCode !== null ? r(null) : child.once('exit', r)))
    bus.kill('SIGTERM')
    rmSync(profile, { recursive: true, force: true })
  }
}

const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b)
  const mid = Math.floor(sorted.length / 2)
  return sorted.length % 2 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2
}

const samples: Record<'shell' | 'bare', Sample[]> = { shell: [], bare: [] }
// One unmeasured start of each warms the file cache so that neither pays for it alone.
await measure(subjects.bare, [])
await measure(subjects.shell, [])
for (let i = 0; i < rounds; i++) {
  samples.bare.push(await measure(subjects.bare, []))
  samples.shell.push(await measure(subjects.shell, []))
}

const report = (name: 'shell' | 'bare') => ({
  loadMs: median(samples[name].map((s) => s.loadMs)),
  pssMb: median(samples[name].map((s) => s.pssMb)),
  processes: samples[name][0]!.processes,
})
const shell = report('shell')
const bare = report('bare')
const size = statSync(subjects.shell).size
const stripped = join(tmpdir(), `pelimo-stripped-${process.pid}`)
execFileSync('strip', ['-o', stripped, subjects.shell])
const strippedSize = statSync(stripped).size
rmSync(stripped)

console.log(`desktop start-up, median of ${rounds} cold starts each (fresh profile, private bus)`)
console.log(`  bare window : ${bare.loadMs.toFixed(0)} ms to load-finished, ${bare.pssMb.toFixed(1)} MB PSS over ${bare.processes} processes`)
console.log(`  Pelimo shell: ${shell.loadMs.toFixed(0)} ms to load-finished, ${shell.pssMb.toFixed(1)} MB PSS over ${shell.processes} processes`)
console.log(`  ratio       : start-up ${(shell.loadMs / bare.loadMs).toFixed(3)}x, memory ${(shell.pssMb / bare.pssMb).toFixed(3)}x (aim: within 1.15x)`)
console.log(`  executable  : ${(size / 1024).toFixed(0)} KiB as built, ${(strippedSize / 1024).toFixed(0)} KiB stripped`)
