// SPDX-FileCopyrightText: 2026 The ramsoak authors
// SPDX-License-Identifier: MIT
// The commands of docs/kubernetes.md to wait for the Job and to read
// how its soak ended, run as written by a real kubectl against a
// stand-in for the API server on loopback that serves the Job and its
// pod as a cluster does after each ending: Complete with exit 0, Failed
// with OOMKilled.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = dirname(dirname(dirname(fileURLToPath(import.meta.url))));
const manifests = join(root, "container", "kubernetes");
const scratch = mkdtempSync(join(tmpdir(), "ramsoak-wait-"));
after(() => rmSync(scratch, { recursive: true, force: true }));

// The lines of the indented block of docs/PAGE under the paragraph of
// the sentence LEAD, as the Python suites read them: the one reader of
// the pages, ramsoak_tools.docs.
function block(page, lead) {
  return execFileSync("python3", ["-m", "ramsoak_tools.docs", page, lead], { cwd: root, encoding: "utf8" })
    .split("\n").filter((l) => l);
}

// The command of a line of the text's comments that starts, after its
// "#", with these words.
function commentedCommand(text, start) {
  const line = text.split("\n").filter((l) => /^\s*#/.test(l)).map((l) => l.replace(/^\s*#\s*/, ""))
    .find((l) => l.startsWith(start));
  assert.ok(line, `no command starting "${start}"`);
  return line;
}
const daemonSet = readFileSync(join(manifests, "every-node", "daemonset.yaml"), "utf8");
const kubectl = execFileSync(join(manifests, "tool"), ["--which", "kubectl"], { encoding: "utf8" }).trim();

// How a Job and its pods stand when the soak ended each way, as
// Kubernetes 1.31 and later write them: the controller adds its
// criteria-met condition before the final one.
const endings = {
  completed: {
    conditions: [
      { type: "SuccessCriteriaMet", status: "True" },
      { type: "Complete", status: "True" },
    ],
    jobCounts: { succeeded: 1 },
    terminated: { reason: "Completed", exitCode: 0 },
  },
  "been OOM-killed": {
    conditions: [
      { type: "FailureTarget", status: "True", reason: "BackoffLimitExceeded" },
      { type: "Failed", status: "True", reason: "BackoffLimitExceeded" },
    ],
    jobCounts: { failed: 1 },
    terminated: { reason: "OOMKilled", exitCode: 137 },
  },
};

// A stand-in for the API server: discovery, and get, list and watch of
// the Job and of the pods of each use case: the Pod, the Job's pod and
// a DaemonSet's pod on node-1.  ended() moves them all to the ending
// and tells every watcher.
function apiServer(ending) {
  let version = 1;
  let done = false;
  const watchers = new Set();
  const meta = (name, labels) => ({ name, namespace: "default", uid: `uid-${name}`, resourceVersion: String(version), labels });
  const since = "2026-12-21T10:00:00Z";
  const terminated = () => ({ terminated: { ...ending.terminated, startedAt: since, finishedAt: since } });
  const job = () => ({
    apiVersion: "batch/v1",
    kind: "Job",
    metadata: meta("ramsoak", { "app.kubernetes.io/name": "ramsoak" }),
    spec: { backoffLimit: 0, template: { spec: { restartPolicy: "Never", containers: [{ name: "ramsoak", image: "ramsoak" }] } } },
    status: done
      ? { startTime: since, ...ending.jobCounts, conditions: ending.conditions.map((c) => ({ lastTransitionTime: since, ...c })) }
      : { startTime: since, active: 1, ready: 1 },
  });
  const status = (name) => ({ name, image: "ramsoak", imageID: "", ready: !done, restartCount: 0,
    state: done ? terminated() : { running: { startedAt: since } } });
  const soakPod = (name, labels) => ({
    apiVersion: "v1", kind: "Pod", metadata: meta(name, labels),
    spec: { containers: [{ name: "ramsoak", image: "ramsoak" }] },
    status: { phase: done ? (ending.terminated.exitCode ? "Failed" : "Succeeded") : "Running", containerStatuses: [status("ramsoak")] },
  });
  const nodePod = () => ({
    apiVersion: "v1", kind: "Pod", metadata: meta("ramsoak-node-q8w4z", { "app.kubernetes.io/name": "ramsoak-node" }),
    spec: { nodeName: "node-1", initContainers: [{ name: "ramsoak-quiet", image: "ramsoak" }], containers: [{ name: "rest", image: "ramsoak" }] },
    // After an OOM kill the kubelet runs a DaemonSet's init container
    // again: the kill is its last state, and it waits out a back-off.
    // The kubelet leaves an evicted pod Failed, with the reason.
    status: done && ending.evicted ? { phase: "Failed", reason: "Evicted", message: ending.message,
      initContainerStatuses: [{ ...status("ramsoak-quiet"), state: terminated() }] } : {
      phase: done && !ending.terminated.exitCode ? "Running" : "Pending",
      initContainerStatuses: [done && ending.terminated.exitCode
        ? { ...status("ramsoak-quiet"), restartCount: 1, state: { waiting: { reason: "CrashLoopBackOff" } }, lastState: terminated() }
        : status("ramsoak-quiet")],
      containerStatuses: [{ ...status("rest"), state: done ? { running: { startedAt: since } } : { waiting: { reason: "PodInitializing" } } }] },
  });
  const pods = () => [soakPod("ramsoak", { "app.kubernetes.io/name": "ramsoak" }), soakPod("ramsoak-x7k2p", { "job-name": "ramsoak" }), nodePod()];
  const selected = (items, url) => items.filter((o) => {
    const field = url.searchParams.get("fieldSelector");
    const label = url.searchParams.get("labelSelector");
    const [lk, lv] = label ? label.split("=") : [];
    return (!field || field === `metadata.name=${o.metadata.name}`) && (!label || o.metadata.labels?.[lk] === lv);
  });
  const resources = (group, list) => ({ kind: "APIResourceList", apiVersion: "v1", groupVersion: group, resources: list.map(([name, kind]) => ({ name, singularName: "", namespaced: true, kind, verbs: ["get", "list", "watch"] })) });
  const list = (kind, items) => ({ kind, apiVersion: "v1", metadata: { resourceVersion: String(version) }, items });
  const collections = {
    "/apis/batch/v1/namespaces/default/jobs": ["JobList", () => [job()]],
    "/api/v1/namespaces/default/pods": ["PodList", pods],
  };
  const documents = {
    "/api": { kind: "APIVersions", versions: ["v1"], serverAddressByClientCIDRs: [{ clientCIDR: "0.0.0.0/0", serverAddress: "127.0.0.1" }] },
    "/apis": { kind: "APIGroupList", apiVersion: "v1", groups: [{ name: "batch", versions: [{ groupVersion: "batch/v1", version: "v1" }], preferredVersion: { groupVersion: "batch/v1", version: "v1" } }] },
    "/api/v1": resources("v1", [["pods", "Pod"]]),
    "/apis/batch/v1": resources("batch/v1", [["jobs", "Job"]]),
  };
  const server = createServer((req, res) => {
    const url = new URL(req.url, "http://x");
    const send = (code, body) => {
      res.writeHead(code, { "Content-Type": "application/json" });
      res.end(JSON.stringify(body));
    };
    if (documents[url.pathname]) return send(200, documents[url.pathname]);
    const at = url.pathname.lastIndexOf("/");
    const [kind, items] = collections[url.pathname] ?? collections[url.pathname.slice(0, at)] ?? [];
    if (!kind) return send(404, { kind: "Status", apiVersion: "v1", status: "Failure", reason: "NotFound", code: 404 });
    if (!collections[url.pathname]) {
      const one = items().find((o) => o.metadata.name === url.pathname.slice(at + 1));
      return one ? send(200, one) : send(404, { kind: "Status", apiVersion: "v1", status: "Failure", reason: "NotFound", code: 404 });
    }
    if (url.searchParams.get("watch") !== "true") return send(200, list(kind, selected(items(), url)));
    res.writeHead(200, { "Content-Type": "application/json", "Transfer-Encoding": "chunked" });
    const watcher = () => selected(items(), url).forEach((o) => res.write(JSON.stringify({ type: "MODIFIED", object: o }) + "\n"));
    watchers.add(watcher);
    req.on("close", () => watchers.delete(watcher));
  });
  const sockets = new Set();
  server.on("connection", (socket) => sockets.add(socket));
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({
    port: server.address().port,
    ended() {
      done = true;
      version++;
      for (const w of watchers) w();
    },
    close() {
      for (const s of sockets) s.destroy();
      server.close();
    },
  })));
}

// kubectl's environment for the stand-in: a kubeconfig of its own,
// kubectl from PATH, else Debian 13's, and its discovery cache in
// scratch.
function kubeEnv(api) {
  const kubeconfig = join(scratch, `kubeconfig-${api.port}`);
  writeFileSync(kubeconfig, [
    "apiVersion: v1", "kind: Config", "current-context: here",
    `clusters: [{name: here, cluster: {server: 'http://127.0.0.1:${api.port}'}}]`,
    "users: [{name: here, user: {}}]",
    "contexts: [{name: here, context: {cluster: here, user: here, namespace: default}}]", "",
  ].join("\n"));
  return { ...process.env, KUBECONFIG: kubeconfig, KUBECACHEDIR: join(scratch, "cache"),
    PATH: `${dirname(kubectl)}:${process.env.PATH}` };
}

function sh(command, env) {
  return new Promise((resolve) => {
    const started = Date.now();
    const child = spawn("sh", ["-c", command], { env, stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    let err = "";
    child.stdout.on("data", (d) => (out += d));
    child.stderr.on("data", (d) => (err += d));
    child.on("close", (status) => resolve({ status, out, err, seconds: (Date.now() - started) / 1000 }));
  });
}

// Each use case: the wait as docs/kubernetes.md gives it, the first
// line of the block under its sentence (none for every node, whose pods
// go on), and the command that prints how the soak ended, its second
// line; for every node, from the DaemonSet's comments.
function ofPage(lead, waitStart, resultStart) {
  return () => {
    const lines = block("kubernetes.md", lead);
    assert.equal(lines.length, 2, lines.join("\n"));
    assert.ok(lines[0].startsWith(waitStart), lines[0]);
    assert.ok(lines[1].startsWith(resultStart), lines[1]);
    return lines;
  };
}
const useCases = [
  ["the Job", ofPage("Wait for the Job to end either way", "kubectl wait job/ramsoak ",
    "kubectl get pods -l job-name=ramsoak "), "ramsoak"],
  ["the Pod", ofPage("For the Pod:", "kubectl wait pod/ramsoak ", "kubectl get pod ramsoak "), "ramsoak"],
  ["every node", () => [null, commentedCommand(daemonSet, "kubectl get pods -l app.kubernetes.io/name=ramsoak-node ")],
    "node-1"],
];

for (const [name, ending] of Object.entries(endings)) {
  for (const [what, commands, who] of useCases) {
    test(`for ${what} that has ${name}, the wait returns then and the result line says how`, async () => {
      const [waitCommand, resultCommand] = commands();
      const api = await apiServer(ending);
      try {
        const env = kubeEnv(api);
        if (waitCommand) {
          // While the run goes on the wait waits; the ending releases it.
          const waiting = sh(waitCommand, env);
          await new Promise((r) => setTimeout(r, 2000));
          api.ended();
          const wait = await waiting;
          assert.equal(wait.status, 0, wait.err);
          assert.ok(wait.seconds >= 2, `the wait returned after ${wait.seconds} s, before the end`);
        } else {
          api.ended();
        }
        const result = await sh(resultCommand, env);
        assert.equal(result.status, 0, result.err);
        assert.equal(result.out, `${who}: ${ending.terminated.reason}, exit ${ending.terminated.exitCode}\n`);
      } finally {
        api.close();
      }
    });
  }
}

// docs/kubernetes.md's command for the DaemonSet's pods after an
// eviction, against a pod the kubelet has evicted.
test("for a DaemonSet's pod the kubelet has evicted, the page's command says Failed, Evicted", async () => {
  const [command, ...rest] = block("kubernetes.md", "prints each of the DaemonSet's pods with its phase");
  assert.deepEqual(rest, []);
  const api = await apiServer({ evicted: true, terminated: { reason: "Error", exitCode: 137 },
    message: "The node was low on resource: memory." });
  try {
    api.ended();
    const result = await sh(command, kubeEnv(api));
    assert.equal(result.status, 0, result.err);
    assert.equal(result.out, "ramsoak-node-q8w4z: Failed, Evicted: The node was low on resource: memory.\n");
  } finally {
    api.close();
  }
});
