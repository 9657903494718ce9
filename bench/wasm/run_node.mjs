// Times the same module under Node.js's WASI: compiled once, then a fresh WASI context and
// instance per run. Prints the module's answer and the time of each run in ms.
//
//   node --expose-gc run_node.mjs MODULE INPUT RUNS
import { readFileSync, writeFileSync, openSync, closeSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { WASI } from 'node:wasi';

const [modulePath, input, runsText] = process.argv.slice(2);
const runs = Number(runsText);
const dir = mkdtempSync(join(tmpdir(), 'wasm-bench-'));
const inPath = join(dir, 'in');
const outPath = join(dir, 'out');
writeFileSync(inPath, input);
const module = await WebAssembly.compile(readFileSync(modulePath));
for (let i = 0; i < runs; i++) {
  const start = performance.now();
  const stdin = openSync(inPath, 'r');
  const stdout = openSync(outPath, 'w');
  const wasi = new WASI({ version: 'preview1', args: ['module'], env: {}, stdin, stdout, returnOnExit: true });
  const instance = await WebAssembly.instantiate(module, wasi.getImportObject());
  wasi.start(instance);
  closeSync(stdin);
  closeSync(stdout);
  const ms = performance.now() - start;
  if (i === 0) process.stdout.write(readFileSync(outPath, 'utf8'));
  console.log(ms.toFixed(3));
  // Released between runs, outside the timing: Node.js 20 has been seen to crash when many
  // WASI instances wait for the collector.
  globalThis.gc();
}
rmSync(dir, { recursive: true });
