// SPDX-FileCopyrightText: 2026 The ramsoak authors
// SPDX-License-Identifier: MIT
// What the API's schema cannot say about a manifest, in three families:
// the workload rules the API server applies on its own, the restricted
// Pod Security Standard, and this project's rules for a soak.  Each
// family takes a document and returns its faults as [FIELD, what].
import { basename } from "node:path";

// What a block charges its container's memory group: its MiB, the page
// of the heap's header mapped before it, and its share of the page
// tables, whose entries of 8 bytes map a page each; and, once, the header
// page of the request that meets the block limit and the program's own
// pages, under a MiB with what the runtime charges (ramsoak_tools.charge
// holds the same rule, and docs/recipes.md gives it).  At 4 KiB pages, as
// nodes mostly have.
const MIB = 2 ** 20;
const PAGE = 4096;
const PER_BLOCK = MIB + PAGE + (8 * (MIB + PAGE)) / PAGE;
const PROGRAM_OWN = MIB;

// The largest block limit that ends with 0 under a memory limit of LIMIT
// bytes.
export function largestBlocks(limit) {
  return Math.max(Math.floor((limit - PAGE - PROGRAM_OWN) / PER_BLOCK), 0);
}
const SOAK_PROGRAMS = new Set(["ramsoak", "ramsoak-quiet"]);

// Quantities, as the API writes them, in base units.

const SUFFIX = { n: 1e-9, u: 1e-6, m: 1e-3, "": 1, k: 1e3, M: 1e6, G: 1e9, T: 1e12, P: 1e15, E: 1e18,
  Ki: 2 ** 10, Mi: 2 ** 20, Gi: 2 ** 30, Ti: 2 ** 40, Pi: 2 ** 50, Ei: 2 ** 60 };

function quantity(q) {
  const m = /^([+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)(n|u|m|k|M|G|T|P|E|Ki|Mi|Gi|Ti|Pi|Ei)?$/.exec(String(q).trim());
  return m ? Number(m[1]) * SUFFIX[m[2] ?? ""] : NaN;
}

// Where a document keeps its pod's spec, and the containers in it.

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

// Calls each(where, container) for every container of the document's
// pod, and returns what was found.
function eachContainer(doc, each) {
  const faults = [];
  const fault = (f, w) => faults.push([f, w]);
  const [at, spec] = podTemplate(doc);
  if (spec && typeof spec === "object")
    for (const [where, c] of containersOf(spec, at)) each(where, c ?? {}, fault, spec);
  return faults;
}

// The workload rules: a Job's restartPolicy, a controller's selector
// against its template's labels, requests within limits.

export function workloadFaults(doc) {
  const faults = [];
  const fault = (f, w) => faults.push([f, w]);
  if (doc.kind === "Job" || doc.kind === "CronJob") {
    const [at, spec] = podTemplate(doc);
    if (!["Never", "OnFailure"].includes(spec?.restartPolicy))
      fault(`${at}.restartPolicy`, "a Job's pods must have restartPolicy Never or OnFailure");
  }
  if (["DaemonSet", "Deployment", "StatefulSet", "ReplicaSet"].includes(doc.kind)) {
    const want = doc.spec?.selector?.matchLabels ?? {};
    const have = doc.spec?.template?.metadata?.labels ?? {};
    for (const [k, v] of Object.entries(want))
      if (have[k] !== v)
        fault(`spec.selector.matchLabels.${k}`, `selects ${k}=${v}, which spec.template.metadata.labels does not have`);
  }
  faults.push(...eachContainer(doc, (where, c, f) => {
    const r = c.resources ?? {};
    for (const [res, req] of Object.entries(r.requests ?? {})) {
      const lim = r.limits?.[res];
      if (lim !== undefined && quantity(req) > quantity(lim))
        f(`${where}.resources.requests.${res}`, `${req} is more than the limit ${lim}`);
    }
  }));
  return faults;
}

// The restricted Pod Security Standard.

const RESTRICTED_VOLUMES = new Set(["configMap", "csi", "downwardAPI", "emptyDir", "ephemeral",
  "persistentVolumeClaim", "projected", "secret"]);
const SAFE_SYSCTLS = new Set(["kernel.shm_rmid_forced", "net.ipv4.ip_local_port_range",
  "net.ipv4.ip_unprivileged_port_start", "net.ipv4.tcp_syncookies", "net.ipv4.ping_group_range",
  "net.ipv4.ip_local_reserved_ports", "net.ipv4.tcp_keepalive_time", "net.ipv4.tcp_fin_timeout",
  "net.ipv4.tcp_keepalive_intvl", "net.ipv4.tcp_keepalive_probes"]);
const SELINUX_TYPES = new Set(["", "container_t", "container_init_t", "container_kvm_t", "container_engine_t"]);

const badProfile = (p) => p && !["RuntimeDefault", "Localhost"].includes(p.type);

function seLinuxFaults(ctx, where, fault) {
  const o = ctx?.seLinuxOptions;
  if (!o) return;
  if (!SELINUX_TYPES.has(o.type ?? "")) fault(`${where}.seLinuxOptions.type`, "restricted: SELinux type not allowed");
  for (const k of ["user", "role"]) if (o[k]) fault(`${where}.seLinuxOptions.${k}`, "restricted: must not be set");
}

export function restrictedFaults(doc) {
  const faults = [];
  const fault = (f, w) => faults.push([f, w]);
  const [at, spec] = podTemplate(doc);
  if (!spec || typeof spec !== "object") return faults;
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
  seLinuxFaults(pod, `${at}.securityContext`, fault);
  if (badProfile(pod.seccompProfile)) fault(`${at}.securityContext.seccompProfile.type`, "restricted: must be RuntimeDefault or Localhost");
  if (pod.appArmorProfile?.type === "Unconfined") fault(`${at}.securityContext.appArmorProfile.type`, "restricted: must not be Unconfined");
  if (pod.windowsOptions?.hostProcess === true) fault(`${at}.securityContext.windowsOptions.hostProcess`, "restricted: must not be true");

  faults.push(...eachContainer(doc, (where, c, f) => {
    const sc = c.securityContext ?? {};
    const s = `${where}.securityContext`;
    if (sc.privileged === true) f(`${s}.privileged`, "restricted: must not be true");
    if (sc.allowPrivilegeEscalation !== false) f(`${s}.allowPrivilegeEscalation`, "restricted: must be false");
    const runAsNonRoot = sc.runAsNonRoot ?? pod.runAsNonRoot;
    if (runAsNonRoot !== true) f(`${s}.runAsNonRoot`, "restricted: must be true, here or in the pod's securityContext");
    if (sc.runAsUser === 0) f(`${s}.runAsUser`, "restricted: must not be 0");
    if (!(sc.capabilities?.drop ?? []).includes("ALL")) f(`${s}.capabilities.drop`, "restricted: must drop ALL");
    for (const cap of sc.capabilities?.add ?? [])
      if (cap !== "NET_BIND_SERVICE") f(`${s}.capabilities.add`, `restricted: ${cap} may not be added`);
    const profile = sc.seccompProfile ?? pod.seccompProfile;
    if (!profile) f(`${s}.seccompProfile`, "restricted: RuntimeDefault or Localhost, here or in the pod's securityContext");
    else if (badProfile(sc.seccompProfile)) f(`${s}.seccompProfile.type`, "restricted: must be RuntimeDefault or Localhost");
    if (sc.appArmorProfile?.type === "Unconfined") f(`${s}.appArmorProfile.type`, "restricted: must not be Unconfined");
    if (sc.procMount !== undefined && sc.procMount !== "Default") f(`${s}.procMount`, "restricted: must be Default");
    if (sc.windowsOptions?.hostProcess === true) f(`${s}.windowsOptions.hostProcess`, "restricted: must not be true");
    seLinuxFaults(sc, s, f);
    (c.ports ?? []).forEach((p, i) => {
      if (p?.hostPort) f(`${where}.ports[${i}].hostPort`, "restricted: must not be set");
    });
  }));
  return faults;
}

// This project's rules: a read-only root, an image a registry can
// serve, and a soak that is bounded, keeps its pace and runs once.

function isSoak(c) {
  const program = c.command?.[0] ?? "/ramsoak";
  return SOAK_PROGRAMS.has(basename(String(program)));
}

// A block limit as the programs read it: a plain count of blocks.
function blockLimit(c) {
  const arg = c.args?.[0];
  return /^\s*\+?\d+$/.test(String(arg ?? "")) ? Number(arg) : null;
}

// An image pinned by digest names the digest of what a registry serves:
// sha256 and 64 hexadecimal digits.
function imageDigestFault(image) {
  const at = String(image ?? "").indexOf("@");
  if (at < 0) return null;
  const digest = String(image).slice(at + 1);
  return /^sha256:[0-9a-f]{64}$/.test(digest) ? null
    : `${digest} is not a digest a registry can serve: sha256: and 64 hexadecimal digits`;
}

// An image under a tag that moves, latest or none, is pulled at every
// start unless its pull policy says otherwise: from a registry that is
// whatever latest is then, and a name loaded onto the node alone is not
// found at all.
function movingTagFault(c) {
  const image = String(c.image ?? "");
  if (image.includes("@")) return null;
  const tag = /:([^:/]+)$/.exec(image)?.[1] ?? "latest";
  if (tag !== "latest" || ["IfNotPresent", "Never"].includes(c.imagePullPolicy)) return null;
  return `${image} moves: give imagePullPolicy IfNotPresent or Never, or pin a tag or digest`;
}

export function projectFaults(doc) {
  return eachContainer(doc, (where, c, fault, spec) => {
    const sc = c.securityContext ?? {};
    if (sc.readOnlyRootFilesystem !== true)
      fault(`${where}.securityContext.readOnlyRootFilesystem`, "must be true: nothing here writes to its root");
    const digest = imageDigestFault(c.image);
    if (digest) fault(`${where}.image`, digest);
    const moving = movingTagFault(c);
    if (moving) fault(`${where}.imagePullPolicy`, moving);

    if (!isSoak(c)) return;
    if (where.includes(".containers[") && (spec.restartPolicy ?? "Always") === "Always")
      fault(where, "a soak in a pod that restarts always runs again after each end, with CrashLoopBackOff between runs: make it an init container, or restartPolicy Never");
    const r = c.resources ?? {};
    const memory = r.limits?.memory;
    const blocks = blockLimit(c);
    if (memory === undefined) fault(`${where}.resources.limits.memory`, "a soak needs a memory limit");
    if (blocks === null) fault(`${where}.args`, "a soak needs a block limit, a count of MiB, as its first argument");
    if (memory !== undefined && blocks !== null && blocks > largestBlocks(quantity(memory)))
      fault(`${where}.args`, `${blocks} blocks do not fit under the memory limit ${memory}: at most ${largestBlocks(quantity(memory))} end with 0 (each block charges 1 MiB and 6 KiB, and the program 1 MiB more)`);
    if (r.requests?.cpu === undefined) fault(`${where}.resources.requests.cpu`, "a soak needs a CPU request, to keep its pace on a busy node");
    const cpu = r.limits?.cpu;
    if (cpu !== undefined && quantity(cpu) < 1)
      fault(`${where}.resources.limits.cpu`, `${cpu} is less than one CPU, and a quota below that can slow the pace`);
  });
}

// Every family, in the order its faults are printed.
export function ruleFaults(doc) {
  return [...workloadFaults(doc), ...restrictedFaults(doc), ...projectFaults(doc)];
}
