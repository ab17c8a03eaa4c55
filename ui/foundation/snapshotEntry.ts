// The entry page's first frame: built on its own and inlined into the entry page's body (see
// the build's "startup snapshot" step), it runs before any module loads and paints the stored
// session's snapshot in place of the splash.
import { paintStoredSnapshot } from './snapshot'

try {
  paintStoredSnapshot(document)
} catch {
  // The splash stays; the workspace comes as it always did.
}
