// An answer's Markdown as a tree of plain values the view draws as elements. Nothing here is
// ever HTML: raw HTML in an answer stays text, and only web links keep their address.
import { Lexer, type Links, type Token, type Tokens } from 'marked';

export type Align = 'left' | 'center' | 'right' | null;

export type Inline =
  | { kind: 'text'; text: string }
  | { kind: 'strong' | 'em' | 'del'; children: Inline[] }
  | { kind: 'code'; text: string }
  | { kind: 'br' }
  | { kind: 'link'; href: string; children: Inline[] }
  | { kind: 'image'; alt: string; href: string | null };

export interface ListItem {
  task: boolean;
  checked: boolean;
  blocks: Block[];
}

export type Block =
  | { kind: 'paragraph'; children: Inline[] }
  /** A tight list item's text: inline content without a paragraph of its own. */
  | { kind: 'line'; children: Inline[] }
  | { kind: 'heading'; level: number; children: Inline[] }
  | { kind: 'code'; lang: string; text: string }
  | { kind: 'quote'; blocks: Block[] }
  | { kind: 'list'; ordered: boolean; start: number; items: ListItem[] }
  | { kind: 'table'; align: Align[]; head: Inline[][]; rows: Inline[][][] }
  | { kind: 'rule' }
  /** Raw HTML, shown as the text it is. */
  | { kind: 'raw'; text: string };

const LEX_OPTIONS = { gfm: true, breaks: false } as const;

/** Longest address handed to the system's browser, in UTF-8 bytes. */
export const LINK_MAX_BYTES = 2048;

/** The address when it is an absolute http(s) URL the system may open; null otherwise. */
export function webAddress(href: string): string | null {
  if (new TextEncoder().encode(href).length > LINK_MAX_BYTES) return null;
  let url: URL;
  try {
    url = new URL(href);
  } catch {
    return null;
  }
  if ((url.protocol !== 'http:' && url.protocol !== 'https:') || url.hostname === '') return null;
  return url.href;
}

const NAMED: Record<string, string> = {
  amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: '\u00a0', copy: '©', reg: '®', trade: '™',
  hellip: '…', mdash: '—', ndash: '–', lsquo: '‘', rsquo: '’', ldquo: '“', rdquo: '”', laquo: '«',
  raquo: '»', times: '×', divide: '÷', deg: '°', plusmn: '±', middot: '·', bull: '•', larr: '←',
  rarr: '→', uarr: '↑', darr: '↓', euro: '€', pound: '£', yen: '¥', cent: '¢', sect: '§', para: '¶',
  le: '≤', ge: '≥', ne: '≠', asymp: '≈', infin: '∞', minus: '−', micro: 'µ', frac12: '½', frac14: '¼', frac34: '¾',
};

/** Character references in text as the characters they stand for; unknown names stay as written. */
export function decodeEntities(text: string): string {
  if (!text.includes('&')) return text;
  return text.replace(/&(#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|[a-zA-Z][a-zA-Z0-9]{1,31});/g, (whole, name: string) => {
    if (name[0] !== '#') return NAMED[name] ?? whole;
    const code = name[1] === 'x' || name[1] === 'X' ? parseInt(name.slice(2), 16) : parseInt(name.slice(1), 10);
    if (code === 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return '\ufffd';
    return String.fromCodePoint(code);
  });
}

function inlines(tokens: readonly Token[] | undefined): Inline[] {
  const out: Inline[] = [];
  const push = (node: Inline) => {
    const last = out.at(-1);
    // Neighbouring text (text, escapes, raw HTML) is one run, so the view draws one text node.
    if (node.kind === 'text' && last?.kind === 'text') out[out.length - 1] = { kind: 'text', text: last.text + node.text };
    else out.push(node);
  };
  for (const token of tokens ?? []) {
    switch (token.type) {
      case 'text':
        // A list item's text holds inline tokens of its own.
        if ('tokens' in token && token.tokens?.length) inlines(token.tokens).forEach(push);
        else push({ kind: 'text', text: decodeEntities(token.text) });
        break;
      case 'escape':
        push({ kind: 'text', text: token.text });
        break;
      case 'html':
        push({ kind: 'text', text: token.raw });
        break;
      case 'strong':
      case 'em':
      case 'del':
        push({ kind: token.type, children: inlines(token.tokens) });
        break;
      case 'codespan':
        push({ kind: 'code', text: token.text });
        break;
      case 'br':
        push({ kind: 'br' });
        break;
      case 'link': {
        // A link to anything but a web page is only its text.
        const href = webAddress(token.href);
        if (href) push({ kind: 'link', href, children: inlines(token.tokens) });
        else inlines(token.tokens).forEach(push);
        break;
      }
      case 'image':
        push({ kind: 'image', alt: decodeEntities(token.text), href: webAddress(token.href) });
        break;
      case 'checkbox':
        break;
      default:
        push({ kind: 'text', text: token.raw });
    }
  }
  return out;
}

function blocks(tokens: readonly Token[], loose = true): Block[] {
  const out: Block[] = [];
  for (const token of tokens) {
    const block = blockOf(token, loose);
    if (block) out.push(block);
  }
  return out;
}

function blockOf(token: Token, loose = true): Block | null {
  switch (token.type) {
    case 'space':
    case 'def':
    case 'checkbox':
      return null;
    case 'paragraph':
      return { kind: 'paragraph', children: inlines(token.tokens) };
    case 'text': {
      const children = 'tokens' in token && token.tokens ? inlines(token.tokens) : [{ kind: 'text' as const, text: decodeEntities(token.text) }];
      return { kind: loose ? 'paragraph' : 'line', children };
    }
    case 'heading':
      return { kind: 'heading', level: Math.min(Math.max(token.depth, 1), 6), children: inlines(token.tokens) };
    case 'code':
      return { kind: 'code', lang: (token.lang ?? '').split(/\s/)[0] ?? '', text: token.text };
    case 'blockquote':
      return { kind: 'quote', blocks: blocks(token.tokens ?? []) };
    case 'list': {
      const list = token as Tokens.List;
      const start = list.ordered && list.start !== '' ? Number(list.start) : 1;
      return {
        kind: 'list',
        ordered: list.ordered,
        start: Number.isFinite(start) ? start : 1,
        items: list.items.map((item) => ({
          task: item.task,
          checked: item.checked === true,
          blocks: blocks(item.tokens, list.loose),
        })),
      };
    }
    case 'table': {
      const table = token as Tokens.Table;
      return {
        kind: 'table',
        align: table.align.map((align) => align ?? null),
        head: table.header.map((cell) => inlines(cell.tokens)),
        rows: table.rows.map((row) => row.map((cell) => inlines(cell.tokens))),
      };
    }
    case 'hr':
      return { kind: 'rule' };
    case 'html':
      return { kind: 'raw', text: token.raw.replace(/\n+$/, '') };
    default:
      return 'raw' in token && typeof token.raw === 'string' && token.raw.trim() !== '' ? { kind: 'raw', text: token.raw } : null;
  }
}



function lex(source: string, links: Links): { tokens: Token[]; links: Links } {
  const lexer = new Lexer(LEX_OPTIONS);
  Object.assign(lexer.tokens.links, links);
  const tokens = lexer.lex(source);
  return { tokens: [...tokens], links: { ...tokens.links } };
}

/** The whole text's blocks at once. */
export function parseMarkdown(source: string): Block[] {
  return blocks(lex(source, {}).tokens);
}

/** What a growing answer draws: blocks that later text cannot change, then the ones still open. */
export interface MarkdownView {
  settled: readonly Block[];
  open: readonly Block[];
}

/**
 * Reads an answer as it grows. Each new text that extends the last one re-reads only its last
 * top-level block (the only one that more text can change, with a list just before it), so a delta costs the size of
 * the open blocks, not the answer's. Settled blocks keep their identity, so the view leaves
 * them alone. A reference definition can change links anywhere before it, so once one is seen
 * the whole text is read each time; so is text holding a carriage return, which the lexer
 * rewrites and which would shift every offset.
 */
export class MarkdownStream {
  private source = '';
  private settled: Block[] = [];
  private settledEnd = 0;
  private links: Links = {};
  private whole = false;
  private openBlocks = new Map<string, Block | null>();
  private last: MarkdownView = { settled: [], open: [] };

  update(source: string): MarkdownView {
    if (source === this.source) return this.last;
    if (!source.startsWith(this.source)) this.reset();
    this.source = source;
    if (!this.whole && source.includes('\r', this.settledEnd)) this.whole = true;
    if (this.whole) {
      this.last = { settled: [], open: parseMarkdown(source) };
      return this.last;
    }

    const tail = source.slice(this.settledEnd);
    const known = Object.keys(this.links).length;
    const read = lex(tail, this.links);
    const consumed = read.tokens.reduce((sum, token) => sum + token.raw.length, 0);
    if (Object.keys(read.links).length !== known || consumed !== tail.length) {
      this.whole = true;
      this.last = { settled: [], open: parseMarkdown(source) };
      return this.last;
    }

    // Everything before the last block settles, unless that is a list which a later item may
    // still join (a list, a blank line, then "3." is one list).
    const lastBlock = (before: number) => {
      for (let at = before - 1; at >= 0; at--) if (read.tokens[at]!.type !== 'space') return at;
      return -1;
    };
    let open = Math.max(lastBlock(read.tokens.length), 0);
    const previous = lastBlock(open);
    if (previous >= 0 && read.tokens[previous]!.type === 'list') open = previous;
    if (open > 0) {
      const done = read.tokens.slice(0, open);
      this.settled = [...this.settled, ...blocks(done)];
      this.settledEnd += done.reduce((sum, token) => sum + token.raw.length, 0);
    }
    // An open block whose text has not changed (a list while the paragraph after it grows) keeps
    // its identity too, so the view leaves it alone.
    const openBlocks = new Map<string, Block | null>();
    const drawn: Block[] = [];
    for (const token of read.tokens.slice(open)) {
      const block = this.openBlocks.has(token.raw) ? this.openBlocks.get(token.raw)! : blockOf(token);
      openBlocks.set(token.raw, block);
      if (block) drawn.push(block);
    }
    this.openBlocks = openBlocks;
    this.last = { settled: this.settled, open: drawn };
    return this.last;
  }

  private reset(): void {
    this.settled = [];
    this.settledEnd = 0;
    this.links = {};
    this.whole = false;
    this.openBlocks = new Map();
  }
}
