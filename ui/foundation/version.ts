// The running UI's version, set at build time (the desktop shell is built from the same release).
export const appVersion: string = typeof __PELIMO_VERSION__ === 'string' ? __PELIMO_VERSION__ : '0.0.0'
