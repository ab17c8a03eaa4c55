// Loaded into every test file's process (`node --import`): a file that runs longer than its limit,
// or that has finished its tests but does not exit, fails at once and names what is still open,
// instead of holding the whole test command until an outer time limit kills it.
import { after } from 'node:test'
import { relative } from 'node:path'
import { stillOpen } from './openResources.ts'

const FILE_LIMIT_MS = Number(process.env.PELIMO_TEST_FILE_TIMEOUT_MS ?? 10 * 60_000)
/** How long a file may take to exit after its last test and clean-up hooks. */
const EXIT_LIMIT_MS = Number(process.env.PELIMO_TEST_EXIT_TIMEOUT_MS ?? 20_000)

const file = relative(process.cwd(), process.argv.find((arg) => /\.test\.[cm]?[jt]s$/.test(arg)) ?? process.argv[1] ?? '?')

function giveUp(reason: string): void {
  const named = stillOpen()
  // Timers are ours and the standard streams are the runner's: what is left are the leftovers.
  const handles = process
    .getActiveResourcesInfo()
    .filter((kind) => kind !== 'Timeout' && kind !== 'TTYWrap')
    .reduce<Record<string, number>>((counts, kind) => ({ ...counts, [kind]: (counts[kind] ?? 0) + 1 }), {})
  process.stderr.write(
    `${file}: ${reason}; still open: ${named.length ? named.join(', ') : 'nothing the test started by name'}; ` +
      `handles: ${JSON.stringify(handles)}\n`,
  )
  process.exit(1)
}

// Unreferenced: they fire only while something else keeps the process alive, which is the fault.
setTimeout(() => giveUp(`did not finish within ${FILE_LIMIT_MS / 1000} s`), FILE_LIMIT_MS).unref()
after(() => {
  setTimeout(() => giveUp(`finished its tests but did not exit within ${EXIT_LIMIT_MS / 1000} s`), EXIT_LIMIT_MS).unref()
})
