// SPDX-FileCopyrightText: 2026 The ramsoak authors
// SPDX-License-Identifier: MIT
// Tests of check: every use case passes as rendered, a user's overlay
// retargets the image and still passes, and each broken copy fails with
// a line naming its field.  node --test tests/kubernetes/
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { parse, stringify } from "yaml";
import { render, useCases } from "../../container/kubernetes/check.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const root = dirname(dirname(here));
const manifests = join(root, "container", "kubernetes");
const scratch = mkdtempSync(join(tmpdir(), "ramsoak-check-"));
process.on("exit", () => rmSync(scratch, { recursive: true, force: true }));

const rendered = Object.fromEntries(useCases().map((d) => [basename(d), render(d)]));

function check(...files) {
  const r = spawnSync(join(manifests, "check"), files, { encoding: "utf8" });
  return { status: r.status, out: r.stdout, err: r.stderr };
}

test("every use case passes as kubectl apply -k renders it", () => {
  assert.deepEqual(Object.keys(rendered), ["every-node", "job", "pod"]);
  const r = check();
  assert.equal(r.out, "");
  assert.equal(r.status, 0, r.err);
});

test("every container names the image container/build leaves, never pulled by a moving tag", () => {
  // So that a bump is VERSION alone, and the manifests still run what was
  // built or loaded on the node.
  for (const [name, text] of Object.entries(rendered)) {
    const images = [...text.matchAll(/image: (\S+)/g)].map((m) => m[1]);
    const policies = [...text.matchAll(/imagePullPolicy: (\S+)/g)].map((m) => m[1]);
    assert.ok(images.length > 0, name);
    assert.deepEqual([...new Set(images)], ["localhost/ramsoak:latest"], name);
    assert.deepEqual(policies, images.map(() => "IfNotPresent"), name);
  }
});

test("no use case holds its pods to an architecture: one DaemonSet serves a mixed cluster", () => {
  // The image is one index for every architecture; a node pulls its own.
  for (const [name, text] of Object.entries(rendered)) {
    for (const doc of text.split(/^---$/m).map((d) => parse(d)).filter(Boolean)) {
      const spec = (doc.spec.template ?? doc).spec;
      assert.equal(spec.nodeSelector, undefined, name);
      assert.equal(spec.affinity, undefined, name);
      assert.doesNotMatch(JSON.stringify(doc), /kubernetes\.io\/arch|platform/, name);
    }
  }
});

test("a user's overlay retargets every container's image, by digest or tag, and passes", () => {
  const digest = "sha256:" + "0123456789abcdef".repeat(4);
  for (const [pin, want] of [
    [`digest: ${digest}`, `registry.example.com/team/ramsoak@${digest}`],
    ['newTag: "2.0.1"', "registry.example.com/team/ramsoak:2.0.1"],
  ]) {
    for (const useCase of Object.keys(rendered)) {
      // kustomize takes a base by a relative path only.
      const overlay = join(scratch, `overlay-${useCase}-${pin.length}`);
      mkdirSync(overlay);
      writeFileSync(join(overlay, "kustomization.yaml"),
        `resources:\n  - ${relative(overlay, join(manifests, useCase))}\n` +
        `images:\n  - name: localhost/ramsoak\n    newName: registry.example.com/team/ramsoak\n    ${pin}\n`);
      const text = render(overlay);
      const images = [...text.matchAll(/image: (\S+)/g)].map((m) => m[1]);
      assert.ok(images.length > 0);
      assert.deepEqual([...new Set(images)], [want], useCase);
      const file = join(overlay, "rendered.yaml");
      writeFileSync(file, text);
      const r = check(file);
      assert.equal(r.status, 0, r.out + r.err);
    }
  }
});

// Broken copies: a use case as rendered, with one change made to the
// document, and the field the check must name.
const pod = (d) => (d.kind === "Pod" ? d.spec : d.spec.template.spec);
const soak = (d) => (pod(d).initContainers ?? pod(d).containers)[0];
const broken = [
  ["a misspelled securityContext", "pod", (d) => { soak(d).securityContex = soak(d).securityContext; delete soak(d).securityContext; },
    "spec.containers[0].securityContex: unknown field"],
  ["a misspelled restartPolicy", "job", (d) => { pod(d).restartPolicyy = "Never"; },
    "spec.template.spec.restartPolicyy: unknown field"],
  ["a misspelled image in a container", "every-node", (d) => { pod(d).containers[0].imagee = "x"; },
    "spec.template.spec.containers[0].imagee: unknown field"],
  ["an unknown field deep down", "pod", (d) => { soak(d).securityContext.capabilities.dropp = ["ALL"]; },
    "spec.containers[0].securityContext.capabilities.dropp: unknown field"],
  ["an unknown field at the top", "job", (d) => { d.specs = {}; }, "specs: unknown field"],
  ["a user id that is not a number", "pod", (d) => { pod(d).securityContext.runAsUser = "abc"; },
    "spec.securityContext.runAsUser: must be integer"],
  ["a memory limit in MB", "job", (d) => { soak(d).resources.limits.memory = "48MB"; },
    "spec.template.spec.containers[0].resources.limits.memory: must be number, or must match format \"quantity\""],
  ["no containers", "pod", (d) => { delete pod(d).containers; }, "spec.containers: required field missing"],
  ["a DaemonSet without a selector", "every-node", (d) => { delete d.spec.selector; }, "spec.selector: required field missing"],
  ["a DaemonSet without a template", "every-node", (d) => { delete d.spec.template; }, "spec.template: required field missing"],
  ["a restartPolicy the API does not know", "pod", (d) => { pod(d).restartPolicy = "Sometimes"; },
    "spec.restartPolicy: must be equal to one of the allowed values"],
  ["a Job whose pods restart always", "job", (d) => { pod(d).restartPolicy = "Always"; },
    "spec.template.spec.restartPolicy: a Job's pods must have restartPolicy Never or OnFailure"],
  ["a selector the template's labels do not match", "every-node", (d) => { d.spec.template.metadata.labels["app.kubernetes.io/name"] = "other"; },
    "spec.selector.matchLabels.app.kubernetes.io/name: selects app.kubernetes.io/name=ramsoak-node, which spec.template.metadata.labels does not have"],
  ["a request above its limit", "pod", (d) => { soak(d).resources.requests.memory = "65Mi"; },
    "spec.containers[0].resources.requests.memory: 65Mi is more than the limit 64Mi"],
  ["a block limit one above the largest for its memory limit", "every-node", (d) => { soak(d).args = ["127"]; },
    "spec.template.spec.initContainers[0].args: 127 blocks do not fit under the memory limit 128Mi: at most 126 end with 0 (each block charges 1 MiB and 6 KiB, and the program 1 MiB more)"],
  ["a block limit 4 MiB below a memory limit of 4Gi", "job", (d) => { soak(d).args = ["4092"]; soak(d).resources.limits.memory = "4Gi"; soak(d).resources.requests.memory = "4Gi"; },
    "spec.template.spec.containers[0].args: 4092 blocks do not fit under the memory limit 4Gi: at most 4071 end with 0 (each block charges 1 MiB and 6 KiB, and the program 1 MiB more)"],
  ["no block limit", "job", (d) => { delete soak(d).args; },
    "spec.template.spec.containers[0].args: a soak needs a block limit, a count of MiB, as its first argument"],
  ["no memory limit", "pod", (d) => { delete soak(d).resources.limits.memory; },
    "spec.containers[0].resources.limits.memory: a soak needs a memory limit"],
  ["a CPU quota that can slow the pace", "every-node", (d) => { soak(d).resources.limits.cpu = "100m"; soak(d).resources.requests.cpu = "100m"; },
    "spec.template.spec.initContainers[0].resources.limits.cpu: 100m is less than one CPU, and a quota below that can slow the pace"],
  ["a DaemonSet whose soak is a main container", "every-node", (d) => { pod(d).containers = pod(d).initContainers; delete pod(d).initContainers; },
    "spec.template.spec.containers[0]: a soak in a pod that restarts always runs again after each end, with CrashLoopBackOff between runs: make it an init container, or restartPolicy Never"],
  ["a Pod that restarts its soak", "pod", (d) => { delete pod(d).restartPolicy; },
    "spec.containers[0]: a soak in a pod that restarts always runs again after each end, with CrashLoopBackOff between runs: make it an init container, or restartPolicy Never"],
  ["privilege escalation allowed", "every-node", (d) => { pod(d).containers[0].securityContext.allowPrivilegeEscalation = true; },
    "spec.template.spec.containers[0].securityContext.allowPrivilegeEscalation: restricted: must be false"],
  ["root allowed", "pod", (d) => { delete pod(d).securityContext.runAsNonRoot; },
    "spec.containers[0].securityContext.runAsNonRoot: restricted: must be true, here or in the pod's securityContext"],
  ["a capability added", "job", (d) => { soak(d).securityContext.capabilities.add = ["SYS_ADMIN"]; },
    "spec.template.spec.containers[0].securityContext.capabilities.add: restricted: SYS_ADMIN may not be added"],
  ["capabilities kept", "pod", (d) => { soak(d).securityContext.capabilities.drop = ["NET_RAW"]; },
    "spec.containers[0].securityContext.capabilities.drop: restricted: must drop ALL"],
  ["the host's network", "pod", (d) => { pod(d).hostNetwork = true; }, "spec.hostNetwork: restricted: must not be true"],
  ["no seccomp profile", "job", (d) => { pod(d).securityContext.seccompProfile.type = "Unconfined"; },
    "spec.template.spec.securityContext.seccompProfile.type: restricted: must be RuntimeDefault or Localhost"],
  ["a host path", "every-node", (d) => { pod(d).volumes = [{ name: "h", hostPath: { path: "/" } }]; },
    "spec.template.spec.volumes[0].hostPath: restricted: volume type not allowed"],
  ["latest pulled at every start", "pod", (d) => { delete soak(d).imagePullPolicy; },
    "spec.containers[0].imagePullPolicy: localhost/ramsoak:latest moves: give imagePullPolicy IfNotPresent or Never, or pin a tag or digest"],
  ["no tag, pulled at every start", "every-node", (d) => { pod(d).containers[0].image = "registry.example.com/ramsoak"; pod(d).containers[0].imagePullPolicy = "Always"; },
    "spec.template.spec.containers[0].imagePullPolicy: registry.example.com/ramsoak moves: give imagePullPolicy IfNotPresent or Never, or pin a tag or digest"],
  ["a digest left as the placeholder", "job", (d) => { soak(d).image = "registry.example.com/ramsoak@sha256:INDEX-DIGEST"; },
    "spec.template.spec.containers[0].image: sha256:INDEX-DIGEST is not a digest a registry can serve: sha256: and 64 hexadecimal digits"],
  ["a digest one digit short", "pod", (d) => { soak(d).image = `registry.example.com/ramsoak@sha256:${"0".repeat(63)}`; },
    `spec.containers[0].image: sha256:${"0".repeat(63)} is not a digest a registry can serve: sha256: and 64 hexadecimal digits`],
  ["a digest in capitals", "every-node", (d) => { pod(d).containers[0].image = `registry.example.com/ramsoak@sha256:${"AB".repeat(32)}`; },
    `spec.template.spec.containers[0].image: sha256:${"AB".repeat(32)} is not a digest a registry can serve: sha256: and 64 hexadecimal digits`],
];

for (const [what, useCase, change, line] of broken) {
  test(`a broken copy fails: ${what}`, () => {
    const doc = parse(rendered[useCase]);
    change(doc);
    const file = join(scratch, `${useCase}-${what.replace(/\W+/g, "-")}.yaml`);
    writeFileSync(file, stringify(doc));
    const r = check(file);
    assert.equal(r.status, 1, r.out + r.err);
    assert.ok(r.out.split("\n").some((l) => l.startsWith(`${file}: `) && l.endsWith(`: ${line}`)),
      `no line ending "${line}" in:\n${r.out}`);
  });
}

test("a file that cannot be read is named in one line, with status 2", () => {
  for (const [file, why] of [
    [join(scratch, "missing.yaml"), "no such file"],
    [scratch, "a folder, not a file"],
  ]) {
    const r = check(file);
    assert.equal(r.status, 2, r.out + r.err);
    assert.equal(r.out, "");
    assert.equal(r.err, `check: ${file}: ${why}\n`);
  }
});

test("a manifest is read as YAML 1.1, as Kubernetes reads it", () => {
  // In YAML 1.1 "off" is false; a YAML 1.2 reader would take the
  // string "off" and fail the boolean field.
  const text = rendered.pod.replace("allowPrivilegeEscalation: false", "allowPrivilegeEscalation: off");
  assert.notEqual(text, rendered.pod);
  const file = join(scratch, "yaml-1.1.yaml");
  writeFileSync(file, text);
  const r = check(file);
  assert.equal(r.status, 0, r.out + r.err);
});

test("a duplicate key and a kind the API lacks are faults too", () => {
  for (const [text, line] of [
    [rendered.pod.replace("  name: ramsoak\n", "  name: ramsoak\n  name: other\n"), "YAML: Map keys must be unique"],
    ["apiVersion: v1\nkind: Pood\nmetadata:\n  name: x\n", "Pood x: apiVersion/kind: v1/Pood is not a kind of the API"],
  ]) {
    const file = join(scratch, "odd.yaml");
    writeFileSync(file, text);
    const r = check(file);
    assert.equal(r.status, 1);
    assert.ok(r.out.includes(line), r.out);
  }
});
