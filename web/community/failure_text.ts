// The text a failure shows: its own message, else the fallback.

/** The message of a failure, or the fallback text. */
export function failureText(error: unknown, fallback: string): string {
  if (error && typeof error === 'object' && 'message' in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === 'string' && message.trim() !== '') return message;
  }
  return fallback;
}
