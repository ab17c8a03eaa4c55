// The messages whose remote images the user let in, for as long as the reader shows them. The
// composer asks here when it quotes a message: a reply to a message whose images the user allowed
// shows them, and a reply to one whose tracking pixel stayed blocked does not fetch it either.
import { reactive } from 'vue'

const allowed = reactive(new Set<string>())

export function allowRemoteImages(id: string): void {
  allowed.add(id)
}

export function forgetRemoteImages(id: string): void {
  allowed.delete(id)
}

export function remoteImagesAllowed(id: unknown): boolean {
  return typeof id === 'string' && allowed.has(id)
}
