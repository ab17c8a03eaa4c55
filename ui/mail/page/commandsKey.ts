// The page's commands, handed to the dialogs and panes it hosts.
import type { InjectionKey } from 'vue'
import type { PageCommands } from './usePageCommands'

export const pageCommandsKey: InjectionKey<PageCommands> = Symbol('pageCommands')
