// SPDX-FileCopyrightText: 2026 The ramsoak authors
// SPDX-License-Identifier: MIT
// Checks a release's SBOM, CycloneDX 1.6 JSON: against the format's
// strict schema with the CycloneDX project's own validator, then each
// licence expression with the SPDX expression parser and each package
// URL with the package URL library.
//
//   node release/sbom-check/check.mjs FILE
//
// prints each problem and exits 1 if there is any, 2 if FILE cannot be
// read or is no JSON.
import { readFileSync } from 'node:fs'
import { Validation } from '@cyclonedx/cyclonedx-library'
import parseSpdx from 'spdx-expression-parse'
import { PackageURL } from 'packageurl-js'

// Every component of the document, however deeply nested.
function * components (bom) {
  const stack = [bom.metadata?.component, ...(bom.components ?? [])]
  while (stack.length) {
    const c = stack.pop()
    if (!c) continue
    yield c
    stack.push(...(c.components ?? []), ...(c.pedigree?.ancestors ?? []))
  }
}

export async function problems (text) {
  const found = []
  // CycloneDX 1.6, as release/sbom.py writes it.
  const invalid = await new Validation.JsonStrictValidator('1.6')
    .validate(text)
  if (invalid) found.push('schema: ' + JSON.stringify(invalid))
  const bom = JSON.parse(text)
  const refs = new Set()
  for (const c of components(bom)) {
    const name = c['bom-ref'] ?? c.name
    if (c['bom-ref']) refs.add(c['bom-ref'])
    for (const l of c.licenses ?? []) {
      const expression = l.expression ?? l.license?.id
      try {
        parseSpdx(expression)
      } catch (e) {
        found.push(`${name}: licence ${expression}: ${e.message}`)
      }
    }
    if (c.purl) {
      try {
        PackageURL.fromString(c.purl)
      } catch (e) {
        found.push(`${name}: package URL ${c.purl}: ${e.message}`)
      }
    }
  }
  for (const d of bom.dependencies ?? []) {
    for (const ref of [d.ref, ...(d.dependsOn ?? [])]) {
      if (!refs.has(ref)) found.push(`dependency on an unknown component: ${ref}`)
    }
  }
  return found
}

if (import.meta.url === `file://${process.argv[1]}`) {
  let text
  try {
    text = readFileSync(process.argv[2], 'utf8')
    JSON.parse(text)
  } catch (e) {
    console.error(`sbom-check: ${process.argv[2]}: ${e.message}`)
    process.exit(2)
  }
  const found = await problems(text)
  for (const p of found) console.log(p)
  if (found.length) process.exit(1)
  console.log(`sbom-check: ${process.argv[2]}: a valid CycloneDX 1.6 SBOM`)
}
