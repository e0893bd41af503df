// SPDX-FileCopyrightText: 2026 The ramsoak authors
// SPDX-License-Identifier: MIT
// Checks Kubernetes manifests offline, as the API server would take them
// and more: node check.mjs [FILE...]; with no FILE, every use case here
// as `kubectl apply -k` renders it.  Each fault is printed as
// "FILE: KIND NAME: FIELD: what", and any fault makes the exit status 1.
//
// - The API's schema, from kubernetes-models: types, quantities,
//   required fields, allowed values.
// - Unknown fields at any depth, which the API server would drop without
//   a word (and a misspelled securityContext with them): the field names
//   come from the same package's type declarations.
// - What the schema cannot say: a Job's restartPolicy, a DaemonSet's
//   selector against its template's labels, requests within limits, the
//   block limit below the memory limit, a CPU quota that cannot slow
//   the pace, no soak that restarts after each run, and the restricted
//   Pod Security Standard.
import { execFileSync } from "node:child_process";
import { readFileSync, readdirSync, existsSync } from "node:fs";
import { createRequire } from "node:module";
import { basename, dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { parseAllDocuments } from "yaml";

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);

// What a container's memory holds besides the blocks: the program's own
// pages and what the runtime charges to it (under 256 MiB, 254 blocks
// ended 0 and 255 were OOM-killed).
const HEADROOM_MIB = 4;
const SOAK_PROGRAMS = new Set(["ramsoak", "ramsoak-quiet"]);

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
async function model(doc) {
  const version = String(doc.apiVersion ?? "");
  const kind = String(doc.kind ?? "");
  if (!/^[\w.\/]+$/.test(version) || !/^\w+$/.test(kind)) return null;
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

function schemaFaults(doc, m) {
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

// Quantities, as the API writes them, in base units.

const SUFFIX = { n: 1e-9, u: 1e-6, m: 1e-3, "": 1, k: 1e3, M: 1e6, G: 1e9, T: 1e12, P: 1e15, E: 1e18,
  Ki: 2 ** 10, Mi: 2 ** 20, Gi: 2 ** 30, Ti: 2 ** 40, Pi: 2 ** 50, Ei: 2 ** 60 };

function quantity(q) {
  const m = /^([+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)(n|u|m|k|M|G|T|P|E|Ki|Mi|Gi|Ti|Pi|Ei)?$/.exec(String(q).trim());
  return m ? Number(m[1]) * SUFFIX[m[2] ?? ""] : NaN;
}

// The rules the schema cannot express.

function podTemplate(doc) {
  if (doc.kind === "Pod") return ["spec", doc.spec];
  if (doc.kind === "CronJob") return ["spec.jobTemplate.spec.template.spec", doc.spec?.jobTemplate?.spec?.template?.spec];
  return ["spec.template.spec", doc.spec?.template?.spec];
}

function containersOf(spec, at) {
  const out = [];
  for (const list of ["initContainers", "containers", "ephemeralContainers"])
    (spec?.[list] ?? []).forEach((c, i) => out.push([`${at}.${list}[${i}]`, c]));
  return out;
}

function isSoak(c) {
  const program = c.command?.[0] ?? "/ramsoak";
  return SOAK_PROGRAMS.has(basename(String(program)));
}

// A block limit as the programs read it: a plain count of blocks.
function blockLimit(c) {
  const arg = c.args?.[0];
  return /^\s*\+?\d+$/.test(String(arg ?? "")) ? Number(arg) : null;
}

const RESTRICTED_VOLUMES = new Set(["configMap", "csi", "downwardAPI", "emptyDir", "ephemeral",
  "persistentVolumeClaim", "projected", "secret"]);
const SAFE_SYSCTLS = new Set(["kernel.shm_rmid_forced", "net.ipv4.ip_local_port_range",
  "net.ipv4.ip_unprivileged_port_start", "net.ipv4.tcp_syncookies", "net.ipv4.ping_group_range",
  "net.ipv4.ip_local_reserved_ports", "net.ipv4.tcp_keepalive_time", "net.ipv4.tcp_fin_timeout",
  "net.ipv4.tcp_keepalive_intvl", "net.ipv4.tcp_keepalive_probes"]);
const SELINUX_TYPES = new Set(["", "container_t", "container_init_t", "container_kvm_t", "container_engine_t"]);

function ruleFaults(doc) {
  const faults = [];
  const fault = (f, w) => faults.push([f, w]);
  if (doc.kind === "Job" || doc.kind === "CronJob") {
    const [at, spec] = podTemplate(doc);
    if (!["Never", "OnFailure"].includes(spec?.restartPolicy))
      fault(`${at}.restartPolicy`, "a Job's pods must have restartPolicy Never or OnFailure");
  }
  if (doc.kind === "DaemonSet" || doc.kind === "Deployment" || doc.kind === "StatefulSet" || doc.kind === "ReplicaSet") {
    const want = doc.spec?.selector?.matchLabels ?? {};
    const have = doc.spec?.template?.metadata?.labels ?? {};
    for (const [k, v] of Object.entries(want))
      if (have[k] !== v)
        fault(`spec.selector.matchLabels.${k}`, `selects ${k}=${v}, which spec.template.metadata.labels does not have`);
  }
  const [at, spec] = podTemplate(doc);
  if (!spec || typeof spec !== "object") return faults;

  // The restricted Pod Security Standard.
  const pod = spec.securityContext ?? {};
  for (const host of ["hostNetwork", "hostPID", "hostIPC"])
    if (spec[host] === true) fault(`${at}.${host}`, "restricted: must not be true");
  (spec.volumes ?? []).forEach((v, i) => {
    const type = Object.keys(v).find((k) => k !== "name");
    if (type && !RESTRICTED_VOLUMES.has(type)) fault(`${at}.volumes[${i}].${type}`, "restricted: volume type not allowed");
  });
  (pod.sysctls ?? []).forEach((s, i) => {
    if (!SAFE_SYSCTLS.has(s?.name)) fault(`${at}.securityContext.sysctls[${i}]`, `restricted: ${s?.name} is not a safe sysctl`);
  });
  if (pod.runAsUser === 0) fault(`${at}.securityContext.runAsUser`, "restricted: must not be 0");
  const seLinux = (ctx, where) => {
    const o = ctx?.seLinuxOptions;
    if (!o) return;
    if (!SELINUX_TYPES.has(o.type ?? "")) fault(`${where}.seLinuxOptions.type`, "restricted: SELinux type not allowed");
    for (const k of ["user", "role"]) if (o[k]) fault(`${where}.seLinuxOptions.${k}`, "restricted: must not be set");
  };
  seLinux(pod, `${at}.securityContext`);
  const badProfile = (p) => p && !["RuntimeDefault", "Localhost"].includes(p.type);
  if (badProfile(pod.seccompProfile)) fault(`${at}.securityContext.seccompProfile.type`, "restricted: must be RuntimeDefault or Localhost");
  if (pod.appArmorProfile?.type === "Unconfined") fault(`${at}.securityContext.appArmorProfile.type`, "restricted: must not be Unconfined");
  if (pod.windowsOptions?.hostProcess === true) fault(`${at}.securityContext.windowsOptions.hostProcess`, "restricted: must not be true");

  for (const [where, c] of containersOf(spec, at)) {
    const sc = c.securityContext ?? {};
    const s = `${where}.securityContext`;
    if (sc.privileged === true) fault(`${s}.privileged`, "restricted: must not be true");
    if (sc.allowPrivilegeEscalation !== false) fault(`${s}.allowPrivilegeEscalation`, "restricted: must be false");
    const runAsNonRoot = sc.runAsNonRoot ?? pod.runAsNonRoot;
    if (runAsNonRoot !== true) fault(`${s}.runAsNonRoot`, "restricted: must be true, here or in the pod's securityContext");
    if (sc.runAsUser === 0) fault(`${s}.runAsUser`, "restricted: must not be 0");
    if (!(sc.capabilities?.drop ?? []).includes("ALL")) fault(`${s}.capabilities.drop`, "restricted: must drop ALL");
    for (const cap of sc.capabilities?.add ?? [])
      if (cap !== "NET_BIND_SERVICE") fault(`${s}.capabilities.add`, `restricted: ${cap} may not be added`);
    const profile = sc.seccompProfile ?? pod.seccompProfile;
    if (!profile) fault(`${s}.seccompProfile`, "restricted: RuntimeDefault or Localhost, here or in the pod's securityContext");
    else if (badProfile(sc.seccompProfile)) fault(`${s}.seccompProfile.type`, "restricted: must be RuntimeDefault or Localhost");
    if (sc.appArmorProfile?.type === "Unconfined") fault(`${s}.appArmorProfile.type`, "restricted: must not be Unconfined");
    if (sc.procMount !== undefined && sc.procMount !== "Default") fault(`${s}.procMount`, "restricted: must be Default");
    if (sc.windowsOptions?.hostProcess === true) fault(`${s}.windowsOptions.hostProcess`, "restricted: must not be true");
    seLinux(sc, s);
    (c.ports ?? []).forEach((p, i) => {
      if (p?.hostPort) fault(`${where}.ports[${i}].hostPort`, "restricted: must not be set");
    });
    // This project's own: nothing in the image is written to.
    if (sc.readOnlyRootFilesystem !== true) fault(`${s}.readOnlyRootFilesystem`, "must be true: nothing here writes to its root");

    // Requests within limits.
    const r = c.resources ?? {};
    for (const [res, req] of Object.entries(r.requests ?? {})) {
      const lim = r.limits?.[res];
      if (lim !== undefined && quantity(req) > quantity(lim))
        fault(`${where}.resources.requests.${res}`, `${req} is more than the limit ${lim}`);
    }

    if (!isSoak(c)) continue;
    if (where.includes(".containers[") && (spec.restartPolicy ?? "Always") === "Always")
      fault(where, "a soak in a pod that restarts always runs again after each end, with CrashLoopBackOff between runs: make it an init container, or restartPolicy Never");
    const memory = r.limits?.memory;
    const blocks = blockLimit(c);
    if (memory === undefined) fault(`${where}.resources.limits.memory`, "a soak needs a memory limit");
    if (blocks === null) fault(`${where}.args`, "a soak needs a block limit, a count of MiB, as its first argument");
    if (memory !== undefined && blocks !== null && blocks + HEADROOM_MIB > quantity(memory) / 2 ** 20)
      fault(`${where}.args`, `${blocks} blocks leave less than ${HEADROOM_MIB} MiB below the memory limit ${memory}`);
    if (r.requests?.cpu === undefined) fault(`${where}.resources.requests.cpu`, "a soak needs a CPU request, to keep its pace on a busy node");
    const cpu = r.limits?.cpu;
    if (cpu !== undefined && quantity(cpu) < 1)
      fault(`${where}.resources.limits.cpu`, `${cpu} is less than one CPU, and a quota below that can slow the pace`);
  }
  return faults;
}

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
    const faults = schemaFaults(doc, m);
    checkFields(doc, declaration(m.types), "", faults);
    faults.push(...ruleFaults(doc));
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

async function main(files) {
  const inputs = files.length
    ? files.map((f) => [f, readFileSync(f, "utf8")])
    : useCases().map((d) => [`${relative(process.cwd(), d) || "."} (rendered)`, render(d)]);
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
