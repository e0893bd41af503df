// SPDX-FileCopyrightText: 2026 The ramsoak authors
// SPDX-License-Identifier: MIT
// The JavaScript checker's settings, for every .mjs: the recommended
// rules, with Node's globals.
import js from "@eslint/js";
import globals from "globals";

export default [
  { ignores: ["node_modules/", "build*/"] },
  js.configs.recommended,
  {
    files: ["**/*.mjs"],
    languageOptions: {
      ecmaVersion: 2023,
      sourceType: "module",
      globals: globals.node,
    },
  },
];
