// The console's sections in navigation order, and how a route's parameters choose the view.

export const ADMIN_SECTIONS = ['overview', 'users', 'events', 'sync'] as const
export type AdminSection = (typeof ADMIN_SECTIONS)[number]

export const SECTION_LABELS: Record<AdminSection, string> = {
  overview: 'admin.overview',
  users: 'admin.users',
  events: 'admin.events',
  sync: 'admin.sync',
}

function param(value: unknown): string {
  return typeof value === 'string' ? value : Array.isArray(value) && typeof value[0] === 'string' ? value[0] : ''
}

/** An absent or unknown section is the overview; the id counts only for the users section. */
export function adminView(section: unknown, id: unknown): { section: AdminSection; userId: string } {
  const name = param(section)
  const chosen = (ADMIN_SECTIONS as readonly string[]).includes(name) ? (name as AdminSection) : 'overview'
  return { section: chosen, userId: chosen === 'users' ? param(id) : '' }
}
