import { startDovecot } from '../tests/support/dovecot.ts'
import { secondClient } from '../tests/support/imapClient.ts'
const d = await startDovecot()
try {
  for (let i = 0; i < 6; i++) {
    await d.addUser(`u${i}@example.test`, 'pw')
    try { const c = await secondClient(d, `u${i}@example.test`, 'pw'); console.log(i, 'ok'); await c.close() } catch (e) { console.log(i, 'fail', (e as any).responseText, (e as any).message) }
  }
  console.log(d.log().split('\n').filter(l => /auth|passwd|Error|Warn/i.test(l)).slice(-40).join('\n'))
} finally { await d.stop() }
