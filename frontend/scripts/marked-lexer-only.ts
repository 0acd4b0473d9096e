// The page uses only marked's Lexer (its tokens become Svelte elements), but marked's module
// builds its HTML parser and a shared instance at load, so nothing of it can be left out by the
// bundler. This keeps the module up to that instance and exports the Lexer alone: about 4 KB
// gzip less. A marked whose file no longer has that shape fails the build here.
import type { Plugin } from 'vite';

export function markedLexerOnly(): Plugin {
  return {
    name: 'marked-lexer-only',
    enforce: 'pre',
    transform(code, id) {
      if (!/[\\/]node_modules[\\/]marked[\\/]lib[\\/]marked\.esm\.js$/.test(id)) return null;
      const exported = code.match(/export\{([^}]*)\};?\s*(?:\/\/# sourceMappingURL=\S*)?\s*$/);
      const local = Object.fromEntries(
        (exported?.[1] ?? '').split(',').map((pair) => pair.trim().split(' as ').reverse() as [string, string]),
      );
      const instance = local.Marked && code.match(new RegExp(`var ([\\w$]+)=new ${local.Marked.replace(/\$/g, '\\$')};`));
      if (!local.Lexer || !instance || instance.index === undefined) {
        throw new Error('marked-lexer-only: marked.esm.js no longer has the expected shape; update scripts/marked-lexer-only.ts');
      }
      return { code: `${code.slice(0, instance.index)}export{${local.Lexer} as Lexer};`, map: null };
    },
  };
}
