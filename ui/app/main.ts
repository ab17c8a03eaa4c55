// The entry module: adapts the page to its host, mounts the application and lifts the splash.
import { createPinia } from 'pinia'
import { createApp } from 'vue'
import App from './App.vue'
import { initAppLinks } from '@/foundation/appLinkQueue'
import '@/foundation/components/tokens.css'
import { useAuthStore } from '@/foundation/auth'
import { installNativeGuards } from '@/foundation/nativeGuards'
import { initNativeWindow } from '@/foundation/nativeWindow'
import { isNative } from '@/foundation/platform/bridge'
import { isMobile } from '@/foundation/platform/device'
import { api } from '@/foundation/platform/serviceClient'
import { createAppRouter, opensOnMail } from './router'
import { loadMailPage } from './routes'
import { hideStartupSplash } from '@/foundation/splash'
import { removeSnapshot } from '@/foundation/snapshot'
import { installTheme } from '@/foundation/theme'
import { viewFromRoute } from '@/mail/page/mailRoute'
import { useMailStore } from '@/mail/store/mail'

const root = document.documentElement
if (isNative) root.classList.add('native')
if (isMobile) root.classList.add('mobile')
installNativeGuards(document)
initNativeWindow(document)

const pinia = createPinia()
// With a stored session the inbox opens from the offline cache: it is shown in the store while the
// mail page is still being loaded.
const router = createAppRouter({ earlyEntry: (to) => void useMailStore(pinia).showCached(viewFromRoute(to.params)) })
// With a stored session the first screen is nearly always the mail page: its code loads while the
// frame mounts instead of after.
if (api.token !== null && opensOnMail(router)) void loadMailPage()
const app = createApp(App).use(pinia).use(router)
// The session store applies the local settings copy as it is created: theme and language are in
// place before the first screen renders.
useAuthStore(pinia)
installTheme(root)
app.mount('#app')

router.isReady().then(
  () => {
    // The snapshot the entry page painted is the mail workspace's, which replaces it itself.
    if (router.currentRoute.value.name !== 'mail') removeSnapshot()
    hideStartupSplash()
  },
  (error: unknown) => {
    console.error('Initial route failed', error)
    removeSnapshot()
    hideStartupSplash()
  },
)

initAppLinks(router).catch((error: unknown) => console.error('Could not initialize app links', error))
