// SPDX-FileCopyrightText: 2026 The ramsoak authors
// SPDX-License-Identifier: MIT
// Checks Kubernetes manifests offline, as the API server would take them
// and more: node check.mjs [FILE...]; with no FILE, every use case here
// as `kubectl apply -k` renders it.  Each fault is printed as
// "FILE: KIND NAME: FIELD: what", and any fault makes the exit status 1;
// a file that cannot be read is named in one line, with status 2.
//
// - schema.mjs: the API's schema and unknown fields at any depth.
// - rules.mjs: what the schema cannot say, by family: the workload
//   rules, the restricted Pod Security Standard, and this project's.
import { execFileSync } from "node:child_process";
import { readFileSync, readdirSync, existsSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { parseAllDocuments } from "yaml";
import { model, schemaFaults } from "./schema.mjs";
import { ruleFaults } from "./rules.mjs";

const here = dirname(fileURLToPath(import.meta.url));

// One file's documents, read as YAML 1.1 as Kubernetes reads it.
async function checkText(text, label) {
  const out = [];
  const docs = parseAllDocuments(text, { version: "1.1", uniqueKeys: true, prettyErrors: false });
  for (const parsed of Array.isArray(docs) ? docs : [docs]) {
    if (parsed.errors.length) {
      for (const e of parsed.errors) out.push(`${label}: YAML: ${e.message.split("\n")[0]}`);
      continue;
    }
    const doc = parsed.toJS({ maxAliasCount: 100 });
    if (doc === null || doc === undefined) continue;
    const name = `${doc?.kind ?? "?"} ${doc?.metadata?.name ?? "?"}`;
    const m = await model(doc);
    if (!m) {
      out.push(`${label}: ${name}: apiVersion/kind: ${doc?.apiVersion}/${doc?.kind} is not a kind of the API`);
      continue;
    }
    const faults = [...schemaFaults(doc, m), ...ruleFaults(doc)];
    for (const [field, what] of faults) out.push(`${label}: ${name}: ${field || "(document)"}: ${what}`);
  }
  return out;
}

// The use cases here: every folder with a kustomization.
export function useCases() {
  return readdirSync(here, { withFileTypes: true })
    .filter((e) => e.isDirectory() && existsSync(join(here, e.name, "kustomization.yaml")))
    .map((e) => join(here, e.name))
    .sort();
}

export function render(dir) {
  return execFileSync(join(here, "tool"), ["kustomize", "build", dir], { encoding: "utf8", stdio: ["ignore", "pipe", "inherit"] });
}

// The files named, read; null after saying which one could not be.
function readFiles(files) {
  const inputs = [];
  for (const f of files) {
    try {
      inputs.push([f, readFileSync(f, "utf8")]);
    } catch (e) {
      const why = { ENOENT: "no such file", EISDIR: "a folder, not a file", EACCES: "not readable" }[e.code] ?? e.message;
      console.error(`check: ${f}: ${why}`);
      return null;
    }
  }
  return inputs;
}

async function main(files) {
  const inputs = files.length
    ? readFiles(files)
    : useCases().map((d) => [`${relative(process.cwd(), d) || "."} (rendered)`, render(d)]);
  if (inputs === null) return 2;
  let faults = 0;
  for (const [label, text] of inputs) {
    const out = await checkText(text, label);
    for (const line of out) console.log(line);
    faults += out.length;
    if (!out.length) console.error(`${label}: ok`);
  }
  return faults ? 1 : 0;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1])
  process.exitCode = await main(process.argv.slice(2));
