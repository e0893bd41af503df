// SPDX-FileCopyrightText: 2026 The ramsoak authors
// SPDX-License-Identifier: MIT
// The SBOM check finds each kind of fault it is there for, in a small
// document of the release's shape.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { problems } from '../../release/sbom-check/check.mjs'

function bom () {
  return {
    bomFormat: 'CycloneDX',
    specVersion: '1.6',
    serialNumber: 'urn:uuid:3e671687-395b-41f5-a30f-a58921a69b79',
    version: 1,
    metadata: {
      component: { type: 'application', 'bom-ref': 'ramsoak', name: 'ramsoak', version: '1.0.0' }
    },
    components: [{
      type: 'file',
      'bom-ref': 'ramsoak.tar.gz',
      name: 'ramsoak.tar.gz',
      hashes: [{ alg: 'SHA-256', content: 'a'.repeat(64) }],
      components: [{
        type: 'file',
        'bom-ref': 'ramsoak.tar.gz#bin/ramsoak',
        name: 'bin/ramsoak',
        licenses: [{ expression: 'MIT AND LGPL-2.1-or-later' }]
      }]
    }, {
      type: 'library',
      'bom-ref': 'pkg:deb/debian/libc6-dev@2.36-9?arch=amd64',
      name: 'libc6-dev',
      purl: 'pkg:deb/debian/libc6-dev@2.36-9?arch=amd64',
      licenses: [{ expression: 'LGPL-2.1-or-later' }]
    }],
    dependencies: [{
      ref: 'ramsoak.tar.gz#bin/ramsoak',
      dependsOn: ['pkg:deb/debian/libc6-dev@2.36-9?arch=amd64']
    }]
  }
}

test('a sound document has no problems', async () => {
  assert.deepEqual(await problems(JSON.stringify(bom())), [])
})

const faults = [
  ['no bomFormat, which the format requires', b => { delete b.bomFormat }, /^schema: /],
  ['a hash that is no SHA-256', b => { b.components[0].hashes[0].content = 'xyz' }, /^schema: /],
  ['a component of no known type', b => { b.components[1].type = 'gadget' }, /^schema: /],
  ['a licence expression that does not parse',
    b => { b.components[0].components[0].licenses[0].expression = 'MIT AND AND GPL' },
    /bin\/ramsoak: licence MIT AND AND GPL/],
  ['an unknown licence', b => { b.components[1].licenses[0].expression = 'LGPL-2.1-or-sooner' },
    /licence LGPL-2.1-or-sooner/],
  ['a package URL that does not parse', b => { b.components[1].purl = 'deb:debian/libc6' },
    /package URL deb:debian\/libc6/],
  ['a dependency on a component not in the document',
    b => { b.dependencies[0].dependsOn = ['pkg:deb/debian/libc6@2.36'] },
    /unknown component: pkg:deb\/debian\/libc6@2.36/]
]

for (const [what, spoil, expected] of faults) {
  test(`finds ${what}`, async () => {
    const b = bom()
    spoil(b)
    const found = await problems(JSON.stringify(b))
    assert.ok(found.some(p => expected.test(p)), JSON.stringify(found))
  })
}
