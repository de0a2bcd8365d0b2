// Keeps each folder of src/ to itself: a file may import from its own folder,
// from the shared folders and from the modules another folder lists as its
// public surface, and from nothing else there. A shared folder imports no
// feature folder at all: what features share (the API's wire types among it)
// lives in a shared folder, so the layers do not loop. Composition roots (the shell,
// the pages, the test helpers, the files at the top of src/) and test files
// put the parts together and may import anything. Only relative paths are
// checked: packages are no folder of ours.

import path from 'node:path';

const sourceSuffix = /\.(tsx?|mjs|js)$/;

// The first folder below src/, or '' for a file directly in it.
function folderOf(relative) {
  const slash = relative.indexOf('/');
  return slash < 0 ? '' : relative.slice(0, slash);
}

export default {
  meta: {
    type: 'problem',
    docs: { description: 'imports across feature folders only through their public modules' },
    schema: [
      {
        type: 'object',
        properties: {
          root: { type: 'string' },
          shared: { type: 'array', items: { type: 'string' } },
          composers: { type: 'array', items: { type: 'string' } },
          surfaces: { type: 'object', additionalProperties: { type: 'array', items: { type: 'string' } } },
        },
        required: ['root'],
        additionalProperties: false,
      },
    ],
    messages: {
      internal:
        "'{{target}}' is inside the {{folder}} folder and not one of its public modules: import it through one of those, " +
        'move it to a shared folder, or add it to the public modules of {{folder}} in eslint.config.js',
      shared:
        "'{{target}}' is in the feature folder {{folder}}, and {{from}} is a shared folder: a shared folder imports only " +
        'shared folders; move what both need to a shared one',
    },
  },

  create(context) {
    const { root, shared = [], composers = [], surfaces = {} } = context.options[0];
    const file = context.filename;
    const own = path.relative(root, file).split(path.sep).join('/');
    if (own.startsWith('../') || path.isAbsolute(own)) return {};
    const from = folderOf(own);
    if (from === '' || composers.includes(from) || /\.test\.[jt]sx?$/.test(own)) return {};

    function check(node) {
      if (!node || node.type !== 'Literal' || typeof node.value !== 'string' || !node.value.startsWith('.')) return;
      const target = path
        .relative(root, path.resolve(path.dirname(file), node.value))
        .split(path.sep)
        .join('/');
      if (target.startsWith('../')) return;
      const to = folderOf(target);
      if (to === from || to === '' || shared.includes(to)) return;
      const module = target.slice(to.length + 1).replace(sourceSuffix, '');
      if (shared.includes(from)) {
        context.report({ node, messageId: 'shared', data: { target: `${to}/${module}`, folder: to, from } });
        return;
      }
      if ((surfaces[to] ?? []).includes(module)) return;
      context.report({ node, messageId: 'internal', data: { target: `${to}/${module}`, folder: to } });
    }

    return {
      ImportDeclaration: (node) => check(node.source),
      ExportNamedDeclaration: (node) => check(node.source),
      ExportAllDeclaration: (node) => check(node.source),
      ImportExpression: (node) => check(node.source),
    };
  },
};
