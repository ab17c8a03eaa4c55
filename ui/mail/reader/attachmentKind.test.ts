import { describe, expect, test } from 'vitest'
import { attachmentIcon, listedAttachments, previewKind } from './attachmentKind'

describe('attachment kinds', () => {
  test.each([
    ['image/PNG', 'photo.png', 'image', 'image'],
    ['application/pdf', 'doc.pdf', 'pdf', 'pdf'],
    ['application/octet-stream', 'REPORT.PDF', 'file', 'pdf'],
    ['application/x-7z-compressed', 'a.7z', 'archive', null],
    ['application/zip', 'a.zip', 'archive', null],
    ['application/x-tar', 'a.tar', 'archive', null],
    ['text/plain', 'notes.txt', 'file', null],
    ['text/html', 'evil.pdf.html', 'file', null],
  ] as const)('%s named %s: icon %s, preview %s', (contentType, filename, icon, preview) => {
    expect(attachmentIcon({ contentType })).toBe(icon)
    expect(previewKind({ contentType, filename })).toBe(preview)
  })

  test('inline parts are not listed', () => {
    expect(listedAttachments([{ inline: true, part: '1' }, { inline: false, part: '2' }])).toEqual([{ inline: false, part: '2' }])
  })
})
