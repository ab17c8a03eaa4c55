// The product's identity: names, addresses and colours every screen and the shell agree on.

export interface Brand {
  readonly id: string
  /** The product name; texts take it through the `{brand}` placeholder. */
  readonly name: string
  readonly tagline: string
  /** Application identifier of the desktop build (reverse domain name). */
  readonly identifier: string
  /** Public web address of the product. */
  readonly website: string
  /** Legal pages and the support mailbox; screens show an entry only when it is present. */
  readonly privacy?: string
  readonly terms?: string
  readonly support?: string
  readonly accent: string
  readonly accentDark: string
  readonly action: string
  readonly actionDark: string
  readonly accentText: string
  readonly accentTextDark: string
}

export const brand: Brand = Object.freeze({
  id: 'zendor',
  name: 'Pelimo',
  tagline: 'All your mailboxes in one calm, fast window.',
  identifier: 'com.vesko.Pelimo',
  website: 'https://pelimo.app',
  privacy: 'https://pelimo.app/privacy',
  terms: 'https://pelimo.app/terms',
  support: 'support@pelimo.app',
  accent: '#f28a2c',
  accentDark: '#f2a464',
  action: '#fff1e5',
  actionDark: '#422c20',
  accentText: '#b94e00',
  accentTextDark: '#f4ac70',
})
