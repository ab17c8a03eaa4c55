// The desktop window against the real service over a real IMAP server (Dovecot on loopback): a
// newcomer signs up in the window, connects the mailbox by its server settings, reads a message and
// archives it, and the server itself holds the message read, in its archive folder.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { LEASE, MAILBOX, startRealService, whereOnServer, type RealService } from '../support/realService.ts'
import { launchDesktop, waitFor, type DesktopApp } from './support/desktop.ts'

const USER = { name: 'Robin Hale', email: 'robin.desktop@pelimo.test', password: 'a long harbour password' }

/** Types into the page's fields the way an input event reaches Vue: value, then the event. */
async function fill(app: DesktopApp, fields: Record<string, string>): Promise<void> {
  await app.execute(
    `for (const [selector, value] of Object.entries(arguments[0])) {
       const field = document.querySelector(selector)
       if (!field) throw new Error('no field ' + selector)
       field.value = value
       field.dispatchEvent(new Event(field.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }))
     }`,
    fields,
  )
}

const clickButton = (app: DesktopApp, text: string) =>
  app.execute(
    `const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0])
     if (!button) throw new Error('no button ' + arguments[0])
     button.click()`,
    text,
  )

const shows = (app: DesktopApp, text: string) => app.execute<boolean>(`return document.body.innerText.includes(arguments[0])`, text)

describe('the desktop window against the real service', () => {
  let real: RealService
  before(async () => {
    real = await startRealService()
  })
  after(async () => {
    await real?.stop()
  })

  test('a new user signs up, adds the mailbox by hand, reads a message and archives it on the server', async () => {
    const app = await launchDesktop()
    try {
      await waitFor('the sign-in screen', () => app.execute<boolean>(`return document.querySelector('input[name="email"]') !== null`))
      await clickButton(app, 'Sign up')
      await waitFor('the sign-up form', () => app.execute<boolean>(`return document.querySelector('input[name="confirm-password"]') !== null`))
      await fill(app, {
        'input[name="name"]': USER.name,
        'input[name="email"]': USER.email,
        'input[name="password"]': USER.password,
        'input[name="confirm-password"]': USER.password,
      })
      await app.execute(`document.querySelector('button[type="submit"]').click()`)

      await waitFor('the welcome screen', () => shows(app, 'Add your first mailbox'))
      await fill(app, { '[data-testid="add-account-form"] input[name="email"]': MAILBOX.email, '[data-testid="add-account-form"] input[name="password"]': MAILBOX.password })
      await app.execute(`document.querySelector('[data-testid="add-account-submit"]').click()`)
      await waitFor('the manual settings', () => shows(app, "Couldn't detect settings automatically. Enter them manually."))
      const servers: Record<string, string> = {}
      for (const [server, port] of [['imap', real.server.imapPort], ['smtp', 587]] as const) {
        servers[`input[name="${server}-host"]`] = '127.0.0.1'
        servers[`input[name="${server}-port"]`] = String(port)
        servers[`select[name="${server}-security"]`] = 'none'
        servers[`input[name="${server}-username"]`] = MAILBOX.email
      }
      await fill(app, servers)
      await app.execute(`document.querySelector('[data-testid="add-account-submit"]').click()`)

      const rowSelector = `[role="option"]`
      const findRow = `return [...document.querySelectorAll('${rowSelector}')].find((row) => row.textContent.includes(arguments[0])) ?? null`
      await waitFor('the message in the list', () => app.execute<boolean>(`${findRow.replace('?? null', '!== undefined')}`, LEASE.subject), 60_000)
      await app.execute(`const row = (() => { ${findRow} })(); row.click()`, LEASE.subject)
      await waitFor('the message body', () => shows(app, LEASE.body))
      // Opening it marks it read on the server before anything else is done with it.
      await waitFor('the message read on the server', async () => (await whereOnServer(real.server, LEASE.messageId)).some((m) => m.flags.includes('\\Seen')))

      await app.execute(`document.querySelector('[data-testid="reader-archive"]').click()`)
      await waitFor('the row to leave the inbox', async () => !(await app.execute<boolean>(`${findRow.replace('?? null', '!== undefined')}`, LEASE.subject)))
      const where = await waitFor('the message in the archive on the server', async () => {
        const found = await whereOnServer(real.server, LEASE.messageId)
        return found.length === 1 && found[0]!.folder === 'Archive' ? found : undefined
      })
      assert.deepEqual(where, [{ folder: 'Archive', flags: ['\\Seen'] }])
    } catch (error) {
      throw new Error(`${(error as Error).message}\nservice log:\n${real.logLines.slice(-40).join('\n')}`, { cause: error })
    } finally {
      await app.stop()
    }
  })
})
