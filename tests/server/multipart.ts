// A streaming reader of multipart/form-data bodies: fed the body's pieces as
// they arrive, it reports each part's headers, its content in pieces and its
// end, holding back no more than one delimiter's length of bytes.

export interface PartHeaders {
  /** The part's form field name. */
  name: string;
  /** The filename parameter, undefined when the part has none. */
  filename: string | undefined;
  /** The part's Content-Type, undefined when it declares none. */
  contentType: string | undefined;
}

export interface MultipartHandlers {
  part(headers: PartHeaders): void;
  data(piece: Buffer): void;
  partEnd(): void;
}

export class MultipartError extends Error {}

/** Longest header block of one part. */
const MAX_HEADER_BYTES = 16 * 1024;

/** The boundary of a multipart/form-data Content-Type, or undefined. */
export function boundaryOf(contentType: string | undefined): string | undefined {
  if (!contentType || !/^multipart\/form-data\s*;/i.test(contentType)) return undefined;
  const match = /;\s*boundary=(?:"([^"]{1,70})"|([^\s;"]{1,70}))/i.exec(contentType);
  return match ? (match[1] ?? match[2]) : undefined;
}

/** The value of `param` in a Content-Disposition header (quoted or bare). */
function dispositionParam(value: string, param: string): string | undefined {
  const re = new RegExp(`;\\s*${param}=(?:"((?:[^"\\\\]|\\\\.)*)"|([^;\\s]*))`, 'i');
  const match = re.exec(value);
  if (!match) return undefined;
  return match[1] !== undefined ? match[1].replace(/\\(.)/g, '$1') : match[2];
}

type State = 'preamble' | 'headers' | 'body' | 'afterBoundary' | 'done';

export class MultipartReader {
  private state: State = 'preamble';
  // The first delimiter may open the body, without the line break before it.
  private buffer: Buffer = Buffer.from('\r\n', 'latin1');
  /** "\r\n--boundary": what ends a part's content. */
  private readonly delimiter: Buffer;

  constructor(
    boundary: string,
    private readonly handlers: MultipartHandlers,
  ) {
    this.delimiter = Buffer.from(`\r\n--${boundary}`, 'latin1');
  }

  /** Whether the closing delimiter has been read. */
  get complete(): boolean {
    return this.state === 'done';
  }

  write(chunk: Buffer): void {
    this.buffer = this.buffer.length === 0 ? chunk : Buffer.concat([this.buffer, chunk]);
    for (;;) {
      if (!this.step()) return;
    }
  }

  /** Called at the body's end: a body without its closing delimiter is an error. */
  end(): void {
    if (this.state !== 'done') throw new MultipartError('the multipart body ends before its closing boundary');
  }

  /** Makes one step of progress; false when more bytes are needed. */
  private step(): boolean {
    switch (this.state) {
      case 'preamble': {
        const at = this.buffer.indexOf(this.delimiter);
        if (at < 0) {
          this.buffer = this.buffer.subarray(Math.max(0, this.buffer.length - (this.delimiter.length - 1)));
          return false;
        }
        this.buffer = this.buffer.subarray(at + this.delimiter.length);
        this.state = 'afterBoundary';
        return true;
      }
      case 'afterBoundary': {
        if (this.buffer.length < 2) return false;
        const two = this.buffer.subarray(0, 2).toString('latin1');
        if (two === '--') {
          this.state = 'done';
          this.buffer = Buffer.alloc(0);
          return false;
        }
        if (two !== '\r\n') throw new MultipartError('a boundary line is followed by neither a line break nor "--"');
        this.buffer = this.buffer.subarray(2);
        this.state = 'headers';
        return true;
      }
      case 'headers': {
        const end = this.buffer.indexOf('\r\n\r\n');
        if (end < 0) {
          if (this.buffer.length > MAX_HEADER_BYTES) throw new MultipartError('a part header block is too long');
          return false;
        }
        const lines = this.buffer.subarray(0, end).toString('utf8').split('\r\n');
        this.buffer = this.buffer.subarray(end + 4);
        this.handlers.part(this.parseHeaders(lines));
        this.state = 'body';
        return true;
      }
      case 'body': {
        const at = this.buffer.indexOf(this.delimiter);
        if (at < 0) {
          const keep = Math.min(this.buffer.length, this.delimiter.length - 1);
          const out = this.buffer.subarray(0, this.buffer.length - keep);
          if (out.length > 0) this.handlers.data(out);
          this.buffer = this.buffer.subarray(this.buffer.length - keep);
          return false;
        }
        if (at > 0) this.handlers.data(this.buffer.subarray(0, at));
        this.handlers.partEnd();
        this.buffer = this.buffer.subarray(at + this.delimiter.length);
        this.state = 'afterBoundary';
        return true;
      }
      case 'done':
        // The epilogue is ignored.
        this.buffer = Buffer.alloc(0);
        return false;
    }
  }

  private parseHeaders(lines: string[]): PartHeaders {
    let disposition: string | undefined;
    let contentType: string | undefined;
    for (const line of lines) {
      const colon = line.indexOf(':');
      if (colon <= 0) throw new MultipartError(`a part header line has no name: ${JSON.stringify(line)}`);
      const name = line.slice(0, colon).trim().toLowerCase();
      const value = line.slice(colon + 1).trim();
      if (name === 'content-disposition') disposition = value;
      else if (name === 'content-type') contentType = value;
    }
    if (!disposition || !/^form-data\s*(;|$)/i.test(disposition))
      throw new MultipartError('a part has no form-data Content-Disposition');
    const name = dispositionParam(disposition, 'name');
    if (name === undefined) throw new MultipartError('a part has no field name');
    return { name, filename: dispositionParam(disposition, 'filename'), contentType };
  }
}
