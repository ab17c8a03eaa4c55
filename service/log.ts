// Structured log lines: one JSON object a line, {at, level, event, …fields}. Fields that could carry a
// secret are dropped by name, so a careless call cannot print one.
export type Fields = Record<string, unknown>

export interface Log {
  info(event: string, fields?: Fields): void
  warn(event: string, fields?: Fields): void
  error(event: string, fields?: Fields): void
}

const SECRET = /pass(word)?|token|secret|key|credential|authorization|cookie|body|code|link/i

function clean(fields: Fields): Fields {
  const out: Fields = {}
  for (const [name, value] of Object.entries(fields)) {
    if (SECRET.test(name)) continue
    out[name] = value instanceof Error ? value.message : value
  }
  return out
}

export function jsonLog(write: (line: string) => void = (line) => process.stdout.write(line)): Log {
  const emit = (level: string, event: string, fields: Fields = {}) => {
    write(JSON.stringify({ at: new Date().toISOString(), level, event, ...clean(fields) }) + '\n')
  }
  return {
    info: (event, fields) => emit('info', event, fields),
    warn: (event, fields) => emit('warn', event, fields),
    error: (event, fields) => emit('error', event, fields),
  }
}
