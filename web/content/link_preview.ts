// PLACEHOLDER, not the link previews: the URL extraction of message texts is
// not available yet on this branch. This file stands only for the name the
// lightbox's gallery calls, and is replaced whole by the link previews' own
// module; until then a message text contributes no image links.

/** Not available yet: gives no URLs. */
export function extractUrls(_text: string): string[] {
  return [];
}
