// The Node.js side of the WebAssembly benchmarks: what one tool command does, with Node's
// built-in WASI. Reads the module, compiles it, makes a WASI context (arguments "module", no
// environment, standard input and output those of the process) and an instance, and calls
// "_start".
//
//   node --no-warnings run_node.mjs MODULE
import { readFileSync } from 'node:fs';
import { WASI } from 'node:wasi';

const module = await WebAssembly.compile(readFileSync(process.argv[2]));
const wasi = new WASI({ version: 'preview1', args: ['module'], env: {}, returnOnExit: true });
const instance = await WebAssembly.instantiate(module, wasi.getImportObject());
const code = wasi.start(instance);
process.exitCode = code;
