// Remote images quoted in a reply or forward: the editor fetches them only when the user let them in
// for that very message in the reader; otherwise they wait, untouched, in what is saved and sent.
import assert from 'node:assert/strict'
import { before, describe } from 'node:test'
import type { Page } from 'playwright-core'
import { serviceCall } from './support/accounts.ts'
import { browserTest, withServiceAndBrowser } from './support/browser.ts'
import { deliver, mailboxUser, openMail } from './support/readerMail.ts'
import { OPEN_MESSAGE } from './support/readerProbe.ts'
import { remoteContent, type RemoteContent } from './support/remoteContent.ts'

async function show(page: Page, id: string, subject: string): Promise<void> {
  const opened = await page.evaluate(`(${OPEN_MESSAGE})(${JSON.stringify({ id, subject, timeoutMs: 10_000 })})`)
  assert.deepEqual(opened, { ok: true })
}

const composer = (page: Page) => page.getByTestId('compose-dialog')
const editorImage = (page: Page) => page.getByTestId('compose-body').locator('img')
const toolbarButton = (page: Page, name: string) => page.getByTestId('message-view').getByRole('button', { name, exact: true }).first()

describe('remote images in the composer', () => {
  const suite = withServiceAndBrowser({ PELIMO_SYNC_DELAY_MS: '0' })
  let remote: RemoteContent
  before(async () => {
    remote = await remoteContent(suite.service)
  })

  browserTest(() => suite.browser, 'a reply to a message whose images the user let in shows them in the editor', async (page) => {
    const user = await mailboxUser(suite.service, 'consent-reply')
    const garden = await deliver(suite.service, user, {
      subject: 'Garden photos',
      html: `<p>Our garden:</p><img src="${remote.origin}/consent/garden.png" alt="garden">`,
    })
    await openMail(page, suite.service, user, '/mail')
    await show(page, garden.id, 'Garden photos')
    await page.getByRole('button', { name: 'Load remote images' }).click()
    await remote.waitFor('/consent/garden.png')
    await remote.clear()

    await toolbarButton(page, 'Reply').click()
    await composer(page).getByRole('heading', { name: 'Reply' }).waitFor()
    await remote.waitFor('/consent/garden.png')
    assert.equal(await editorImage(page).getAttribute('src'), `${remote.origin}/consent/garden.png`)
  })

  browserTest(() => suite.browser, 'a forward of a message whose images stayed blocked fetches nothing and sends them whole', async (page) => {
    const user = await mailboxUser(suite.service, 'consent-forward')
    const allowed = await deliver(suite.service, user, {
      subject: 'Pictures welcome',
      html: `<p>Fine:</p><img src="${remote.origin}/allowed/fine.png" alt="">`,
      date: '2026-03-01T10:00:00Z',
    })
    const tracked = await deliver(suite.service, user, {
      subject: 'Weekly offers',
      html: `<p>Offers</p><img src="${remote.origin}/blocked/pixel.gif?u=${user.userId}" alt="">`,
      date: '2026-03-01T11:00:00Z',
    })
    await remote.clear()
    await openMail(page, suite.service, user, '/mail')
    // Consent for one message says nothing about another.
    await show(page, allowed.id, 'Pictures welcome')
    await page.getByRole('button', { name: 'Load remote images' }).click()
    await remote.waitFor('/allowed/fine.png')
    await show(page, tracked.id, 'Weekly offers')
    await page.getByTestId('images-notice').waitFor()

    await toolbarButton(page, 'Forward').click()
    await composer(page).getByRole('heading', { name: 'Forward' }).waitFor()
    await editorImage(page).waitFor({ state: 'attached' })
    assert.equal(await editorImage(page).getAttribute('src'), null)
    const to = composer(page).getByRole('combobox', { name: 'To', exact: true })
    await to.click()
    await to.pressSequentially('pat@people.test,')
    await composer(page).getByRole('button', { name: 'Send', exact: true }).last().click()
    await composer(page).waitFor({ state: 'detached' })
    assert.deepEqual((await remote.hits()).filter((hit) => hit.path.startsWith('/blocked/')), [])

    const folders = (await serviceCall(suite.service.url, 'GET', '/mail/folders', undefined, user.token)) as unknown as { id: string; role: string }[]
    const sent = folders.find((folder) => folder.role === 'sent')!
    const page1 = await serviceCall(suite.service.url, 'GET', `/mail/messages?folder=${sent.id}&limit=50`, undefined, user.token)
    const row = (page1.items as { id: string; subject: string }[]).find((item) => item.subject === 'Fwd: Weekly offers')
    assert.ok(row, 'the forward is in Sent')
    const full = (await serviceCall(suite.service.url, 'GET', `/mail/messages/${row.id}`, undefined, user.token)) as { body: { html: string } }
    assert.ok(full.body.html.includes(`src="${remote.origin}/blocked/pixel.gif?u=${user.userId}"`), full.body.html)
  })
})
