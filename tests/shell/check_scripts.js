// Syntax check for the scripts compiled into the program. Each file named on the command line
// is compiled, not run, as a classic script: how WebKit runs user scripts and <script src>
// (node --check would accept a top-level `return`, which a page rejects).
//
//   node check_scripts.js [--assembled <writer program> <directory>] <file.js>...
//
// With --assembled, the writer program first writes the scripts as they are injected into
// <directory>; those are checked too, and each *_fixture.js there is run in an empty context
// and must evaluate to the value in its *_fixture.json.
"use strict";
const assert = require("assert");
const childProcess = require("child_process");
const fs = require("fs");
const path = require("path");
const vm = require("vm");

const args = process.argv.slice(2);
let files = [];
const fixtures = [];
if (args[0] === "--assembled") {
  const [, writer, directory] = args;
  fs.rmSync(directory, { recursive: true, force: true });
  childProcess.execFileSync(writer, [directory], { stdio: "inherit" });
  for (const name of fs.readdirSync(directory).sort()) {
    if (!name.endsWith(".js")) continue;
    files.push(path.join(directory, name));
    if (name.endsWith("_fixture.js")) fixtures.push(path.join(directory, name));
  }
  files = files.concat(args.slice(3));
} else {
  files = args;
}
if (files.length === 0) {
  console.error("check_scripts: no scripts to check");
  process.exit(2);
}

let failures = 0;
for (const file of files) {
  try {
    new vm.Script(fs.readFileSync(file, "utf8"), { filename: file });
  } catch (error) {
    failures += 1;
    console.error(`${file}: ${error.stack}`);
  }
}
for (const fixture of fixtures) {
  try {
    const result = vm.runInNewContext(fs.readFileSync(fixture, "utf8"), {}, { filename: fixture });
    const expected = JSON.parse(fs.readFileSync(fixture.replace(/\.js$/, ".json"), "utf8"));
    assert.deepStrictEqual(JSON.parse(JSON.stringify(result)), expected);
  } catch (error) {
    failures += 1;
    console.error(`${fixture}: ${error.message}`);
  }
}
console.log(`check_scripts: ${files.length} scripts parsed, ${fixtures.length} fixtures run, ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
