// SPDX-FileCopyrightText: 2026 The ramsoak authors
// SPDX-License-Identifier: MIT
// A manifest against the Kubernetes API's schema, from kubernetes-models:
// types, quantities, required fields and allowed values, and unknown
// fields at any depth, which the API server would drop without a word
// (and a misspelled securityContext with them).  Each fault is a pair
// [FIELD, what].
import { readFileSync, existsSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";

const require = createRequire(import.meta.url);

// Field names from the type declarations of kubernetes-models.

const declarations = new Map();

// The interface a .d.ts file declares: its fields, each with its type
// as written, and where each imported name comes from.
function declaration(file) {
  if (declarations.has(file)) return declarations.get(file);
  const text = readFileSync(file, "utf8").replace(/\/\*[\s\S]*?\*\//g, "");
  const imports = new Map();
  for (const m of text.matchAll(/import \{ (\w+) \} from "([^"]+)";/g))
    imports.set(m[1], m[2]);
  const start = text.match(/export interface \w+(?: extends \w+)? \{/);
  let fields = null;
  if (start) {
    fields = new Map();
    let i = start.index + start[0].length;
    for (;;) {
      const m = /^\s*"([^"]+)"\??: /.exec(text.slice(i));
      if (!m) break;
      i += m[0].length;
      let depth = 0;
      let j = i;
      for (; j < text.length; j++) {
        const c = text[j];
        if (c === "{" || c === "<" || c === "(") depth++;
        else if (c === "}" || c === ">" || c === ")") depth--;
        else if (c === ";" && depth === 0) break;
      }
      fields.set(m[1], text.slice(i, j).trim());
      i = j + 1;
    }
  }
  const d = { file, imports, fields };
  declarations.set(file, d);
  return d;
}

// The .d.ts file an import names: relative to the importing file, or in
// another package.
function resolveImport(fromFile, specifier) {
  if (specifier.startsWith(".")) return join(dirname(fromFile), specifier) + ".d.ts";
  const parts = specifier.split("/");
  const name = specifier.startsWith("@") ? 2 : 1;
  const root = dirname(require.resolve([...parts.slice(0, name), "package.json"].join("/")));
  return join(root, ...parts.slice(name)) + ".d.ts";
}

// Reports every field of data that the type does not declare.
function unknownFields(data, type, from, path, faults) {
  type = type.trim();
  if (data === null || typeof data !== "object") return;
  let m;
  if ((m = /^Array<(.*)>$/s.exec(type))) {
    if (Array.isArray(data))
      data.forEach((v, i) => unknownFields(v, m[1], from, `${path}[${i}]`, faults));
    return;
  }
  if ((m = /^\{\s*\[key: string\]: (.*);\s*\}$/s.exec(type))) {
    for (const [k, v] of Object.entries(data))
      unknownFields(v, m[1], from, `${path}.${k}`, faults);
    return;
  }
  if (!/^\w+$/.test(type) || !from.imports.has(type)) return;
  const d = declaration(resolveImport(from.file, from.imports.get(type)));
  checkFields(data, d, path, faults);
}

function checkFields(data, d, path, faults) {
  // A type alias (a quantity, a time) or an open object has no fields
  // to hold data to.
  if (!d.fields || d.fields.size === 0 || Array.isArray(data)) return;
  for (const [k, v] of Object.entries(data)) {
    const field = path ? `${path}.${k}` : k;
    if (!d.fields.has(k)) faults.push([field, "unknown field"]);
    else unknownFields(v, d.fields.get(k), d, field, faults);
  }
}

// The model of a kind, from its apiVersion: v1 is the core group.
export async function model(doc) {
  const version = String(doc.apiVersion ?? "");
  const kind = String(doc.kind ?? "");
  if (!/^[\w./]+$/.test(version) || !/^\w+$/.test(kind)) return null;
  const dir = join(dirname(require.resolve("kubernetes-models/package.json")), version);
  if (!existsSync(join(dir, kind + ".d.ts"))) return null;
  const mod = await import(`kubernetes-models/${version}/${kind}`);
  return { cls: mod[kind], types: join(dir, kind + ".d.ts") };
}

function jsonPath(instancePath) {
  return instancePath
    .split("/")
    .slice(1)
    .map((p) => p.replace(/~1/g, "/").replace(/~0/g, "~"))
    .reduce((s, p) => (/^\d+$/.test(p) ? `${s}[${p}]` : s ? `${s}.${p}` : p), "");
}

function validationFaults(doc, m) {
  try {
    new m.cls(doc).validate();
    return [];
  } catch (e) {
    if (!e.errors) return [["", String(e.message)]];
    // One line for each field; a oneOf's branches say the same thing
    // several ways.
    const byField = new Map();
    for (const err of e.errors) {
      if (err.keyword === "oneOf" || err.keyword === "anyOf") continue;
      const required = err.keyword === "required";
      const field = jsonPath(required ? `${err.instancePath}/${err.params.missingProperty}` : err.instancePath);
      const what = required ? "required field missing" : err.message;
      if (!byField.has(field)) byField.set(field, new Set());
      byField.get(field).add(what);
    }
    return [...byField].map(([f, w]) => [f, [...w].join(", or ")]);
  }
}

// Every fault of a document against the model of its kind.
export function schemaFaults(doc, m) {
  const faults = validationFaults(doc, m);
  checkFields(doc, declaration(m.types), "", faults);
  return faults;
}
