// The service's tests use the machine's own Dovecot starter, on free ports in a scratch folder, with
// each process it starts noted for the test run's account of what a file left open.
import { holdChild } from '../../../e2e/support/openResources.ts'
import { startDovecot as start, type Dovecot, type DovecotOptions } from '../../dev/dovecot.ts'

export type { Dovecot }

export function startDovecot(options: Omit<DovecotOptions, 'watch'> = {}): Promise<Dovecot> {
  return start({ ...options, watch: (what, child) => void holdChild(what, child) })
}
