// A service process that only synchronises one mailbox into a database file, and says "stored" after
// each message it keeps, so that a test can kill it in the middle of a first sync.
import { access, mailHarness } from './mailHarness.ts'

const [file, host, port, email, password] = process.argv.slice(2)
const h = mailHarness({ chunkSize: 2 }, file, (frame) => {
  if (frame.type === 'message.new') process.stdout.write('stored\n')
})
h.engine.start(access({ host: host!, imapPort: Number(port) }, email!, password!))
// Ends with the test's kill, or by itself once its parent has gone.
process.stdin.on('end', () => void h.close().then(() => process.exit(0)))
process.stdin.resume()
