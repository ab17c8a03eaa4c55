// Saving downloaded bytes (attachments) under a name the user confirms.
import { invoke } from './bridge'
import { isDesktop } from './device'

export type FileBytes = Blob | ArrayBuffer | Uint8Array

const REVOKE_AFTER_MS = 10000

function toBlob(bytes: FileBytes): Blob {
  return bytes instanceof Blob ? bytes : new Blob([bytes instanceof Uint8Array ? new Uint8Array(bytes) : bytes])
}

async function base64(bytes: FileBytes): Promise<string> {
  const view = new Uint8Array(bytes instanceof Blob ? await bytes.arrayBuffer() : bytes instanceof Uint8Array ? bytes : bytes)
  let binary = ''
  // Chunks keep the argument list of fromCharCode well inside engine limits for large files.
  for (let start = 0; start < view.length; start += 0x8000) {
    binary += String.fromCharCode(...view.subarray(start, start + 0x8000))
  }
  return btoa(binary)
}

/**
 * The last component of a name that came from a message: the save dialog must propose a file in
 * the folder the user is looking at, never a path that an attachment's name made up.
 */
export function suggestedFileName(fileName: string): string {
  const last = fileName.split(/[/\\]/).pop()?.trim() ?? ''
  return last === '' || last === '.' || last === '..' ? 'download' : last
}

/**
 * Saves `bytes` as `fileName`. In the desktop shell the user confirms the place in the save dialog
 * (false when cancelled); elsewhere the browser downloads the file. Rejects when writing fails.
 */
export async function saveFile(bytes: FileBytes, fileName: string): Promise<boolean> {
  if (isDesktop) {
    const path = await invoke('plugin:dialog|save', { defaultPath: suggestedFileName(fileName) })
    if (typeof path !== 'string' || path === '') return false
    await invoke('plugin:fs|write_file', { path, data: await base64(bytes) })
    return true
  }
  const url = URL.createObjectURL(toBlob(bytes))
  const anchor = document.createElement('a')
  anchor.href = url
  anchor.download = fileName
  anchor.rel = 'noopener'
  anchor.style.display = 'none'
  document.body.appendChild(anchor)
  anchor.click()
  anchor.remove()
  setTimeout(() => URL.revokeObjectURL(url), REVOKE_AFTER_MS)
  return true
}
