// The route table. Every screen is loaded on demand, so the start page carries only the frame.
import type { RouteRecordRaw } from 'vue-router'

let mailPage: ReturnType<typeof importMailPage> | null = null
const importMailPage = () => import('@/mail/MailPage.vue')

/** The mail page's code, loaded once; the entry may start it before the router asks. */
export function loadMailPage(): ReturnType<typeof importMailPage> {
  if (!mailPage) {
    mailPage = importMailPage()
    // A failed load is tried again on the next navigation.
    mailPage.catch(() => (mailPage = null))
  }
  return mailPage
}

export const routes: RouteRecordRaw[] = [
  { path: '/', redirect: '/mail' },
  { path: '/auth', name: 'auth', component: () => import('@/screens/AuthPage.vue'), meta: { guest: true } },
  { path: '/welcome', name: 'welcome', component: () => import('@/screens/WelcomePage.vue'), meta: { auth: true } },
  {
    path: '/confirm-email',
    name: 'confirm-email',
    component: () => import('@/screens/VerifyCodePage.vue'),
    meta: { auth: true },
  },
  { path: '/verify', name: 'verify', component: () => import('@/screens/AuthLinkPage.vue'), props: { mode: 'verify' } },
  { path: '/reset', name: 'reset', component: () => import('@/screens/AuthLinkPage.vue'), props: { mode: 'reset' } },
  { path: '/compose', component: () => import('@/screens/LinkActionPage.vue'), meta: { auth: true } },
  { path: '/settings/:tab?', component: () => import('@/screens/LinkActionPage.vue'), meta: { auth: true } },
  { path: '/oauth/complete', component: () => import('@/screens/LinkActionPage.vue'), meta: { auth: true } },
  {
    path: '/admin/:section?/:id?',
    name: 'admin',
    component: () => import('@/screens/AdminPage.vue'),
    meta: { auth: true, admin: true },
  },
  { path: '/mail/:folder?/:message?', name: 'mail', component: loadMailPage, meta: { auth: true } },
  { path: '/:unknown(.*)*', redirect: '/mail' },
]
