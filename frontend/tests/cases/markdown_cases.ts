// Markdown an answer may hold, with the elements and text each must draw: an outline of the
// drawn answer, `tag(children)` for an element and a JSON string for text. Links show their
// address as `a[href]`, table cells their alignment as `td:right`, task boxes as `[x]`/`[ ]`.

export { deltas, longAnswer } from './long_answer.js';

export interface MarkdownCase {
  name: string;
  source: string;
  draws: string;
}

export const MARKDOWN_CASES: MarkdownCase[] = [
  { name: 'headings', source: '# One\n## Two\n### Three\n#### Four', draws: 'h1("One") h2("Two") h3("Three") h4("Four")' },
  { name: 'setext heading', source: 'Retention\n---------\nText', draws: 'h2("Retention") p("Text")' },
  { name: 'paragraphs', source: 'First line\nsame paragraph.\n\nSecond.', draws: 'p("First line\\nsame paragraph.") p("Second.")' },
  {
    name: 'emphasis, strong, strikethrough',
    source: '*it* **bold** ***both*** ~~gone~~ _under_',
    draws: 'p(em("it") " " strong("bold") " " em(strong("both")) " " del("gone") " " em("under"))',
  },
  { name: 'inline code keeps its marks', source: 'Run `a < b && **c**` now', draws: 'p("Run " code("a < b && **c**") " now")' },
  {
    name: 'nested lists',
    source: '- one\n- two\n  - two a\n  - two b\n- three\n\n1. first\n2. second',
    draws: 'ul(li("one") li("two" ul(li("two a") li("two b"))) li("three")) ol(li("first") li("second"))',
  },
  { name: 'ordered list from 3', source: '3. c\n4. d', draws: 'ol[3](li("c") li("d"))' },
  { name: 'loose list', source: '- a\n\n- b', draws: 'ul(li(p("a")) li(p("b")))' },
  { name: 'task list', source: '- [x] done\n- [ ] to do', draws: 'ul(li([x] "done") li([ ] "to do"))' },
  { name: 'fenced code with a language', source: '```python\nprint("<hi>")\n  x = 1\n```', draws: 'code[python]("print(\\"<hi>\\")\\n  x = 1")' },
  { name: 'fenced code without a language', source: '~~~\nplain **text**\n~~~', draws: 'code[]("plain **text**")' },
  { name: 'an open fence is already code', source: 'Look:\n```sql\nSELECT 1', draws: 'p("Look:") code[sql]("SELECT 1")' },
  { name: 'indented code', source: '    indented\n    code', draws: 'code[]("indented\\ncode")' },
  {
    name: 'table with alignment',
    source: '| Cohort | D7 | Note |\n|:--|--:|:-:|\n| March | 41% | *up* |\n| April | 38.5% | |',
    draws:
      'table(tr(th:left("Cohort") th:right("D7") th:center("Note")) tr(td:left("March") td:right("41%") td:center(em("up"))) tr(td:left("April") td:right("38.5%") td:center()))',
  },
  { name: 'table header alone', source: '| a | b |\n| --- | --- |', draws: 'table(tr(th("a") th("b")))' },
  { name: 'not yet a table', source: '| a | b |', draws: 'p("| a | b |")' },
  { name: 'block quote', source: '> Quoted **line**\n> more', draws: 'blockquote(p("Quoted " strong("line") "\\nmore"))' },
  { name: 'rule', source: 'above\n\n---\n\nbelow', draws: 'p("above") hr p("below")' },
  { name: 'hard breaks', source: 'two spaces  \nbackslash\\\nend', draws: 'p("two spaces" br "backslash" br "end")' },
  { name: 'escapes and entities', source: '\\*not em\\* &amp; &copy; &#x41; &bogus;', draws: 'p("*not em* & © A &bogus;")' },
  {
    name: 'autolinks',
    source: '<https://a.example/x> and https://b.example/y?q=1. and www.c.example',
    draws: 'p(a[https://a.example/x]("https://a.example/x") " and " a[https://b.example/y?q=1]("https://b.example/y?q=1") ". and " a[http://www.c.example/]("www.c.example"))',
  },
  {
    name: 'links of each scheme',
    source:
      '[web](https://ok.example/p) [plain](http://ok.example) [js](javascript:alert(1)) [file](file:///etc/passwd) [data](data:text/html,x) [app](app://localhost/) [rel](/settings) [mail](mailto:a@b.example) <javascript:alert(2)>',
    draws:
      'p(a[https://ok.example/p]("web") " " a[http://ok.example/]("plain") " js file data app rel mail javascript:alert(2)")',
  },
  {
    name: 'reference links',
    source: 'See [the report][r].\n\n[r]: https://r.example/report',
    draws: 'p("See " a[https://r.example/report]("the report") ".")',
  },
  {
    name: 'images are never loaded',
    source: '![Chart of D7](https://img.example/c.png) ![local](/x.png) ![](https://img.example/d.png)',
    draws: 'p(a[https://img.example/c.png]("Chart of D7") " local " a[https://img.example/d.png]("https://img.example/d.png"))',
  },
  {
    name: 'raw HTML is text',
    source: '<img src=x onerror=alert(1)>\n\nHi <script>alert(1)</script> <a href="javascript:alert(1)">x</a> <b>b</b>',
    draws: 'p("<img src=x onerror=alert(1)>") p("Hi <script>alert(1)</script> <a href=\\"javascript:alert(1)\\">x</a> <b>b</b>")',
  },
  {
    name: 'an HTML block is text',
    source: '<div onclick="x()">\n*not em*\n</div>',
    draws: 'p("<div onclick=\\"x()\\">\\n*not em*\\n</div>")',
  },
];
