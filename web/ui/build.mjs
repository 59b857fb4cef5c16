// Builds the web interface into a folder that the dictionary packs:
//   node build.mjs OUT        the pages and the content-hashed bundle
//   node build.mjs --test DIR bundles every src/**/*_test.ts and runs them
// The bundle's names carry their content's hash, so a browser may keep them
// for good; the four pages that load it are small and always revalidated.
import * as esbuild from "esbuild";
import { mkdirSync, readdirSync, rmSync, writeFileSync, statSync } from "node:fs";
import { join, relative, dirname } from "node:path";
import { spawnSync } from "node:child_process";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));

function tests_below(dir) {
    const out = [];
    for (const name of readdirSync(dir)) {
        const p = join(dir, name);
        if (statSync(p).isDirectory()) out.push(...tests_below(p));
        else if (name.endsWith("_test.ts")) out.push(p);
    }
    return out;
}

async function run_tests(dir) {
    rmSync(dir, { recursive: true, force: true });
    const entries = tests_below(join(here, "src"));
    await esbuild.build({
        entryPoints: entries, outdir: dir, outbase: join(here, "src"), bundle: true, platform: "node",
        format: "esm", outExtension: { ".js": ".mjs" }, logLevel: "warning",
    });
    const files = entries.map((e) => join(dir, relative(join(here, "src"), e).replace(/\.ts$/, ".mjs")));
    const r = spawnSync(process.execPath, ["--test", ...files], { stdio: "inherit" });
    process.exit(r.status === null ? 1 : r.status);
}

// The page every role opens; the script finds its role in the session.
function page(js, css) {
    return `<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>telsrvd</title>
<link rel="icon" href="data:,">
<link rel="stylesheet" href="/${css}">
<script type="module" src="/${js}"></script>
</head>
<body>
<div id="app"></div>
<noscript>This page needs JavaScript.</noscript>
</body>
</html>
`;
}

export const PAGES = ["welcome.htm", "reg_index.htm", "dom_index.htm", "usr_index.htm"];

async function build(out) {
    rmSync(out, { recursive: true, force: true });
    mkdirSync(out, { recursive: true });
    const result = await esbuild.build({
        entryPoints: [join(here, "src/main.tsx")], outdir: out, bundle: true, minify: true, format: "esm",
        target: ["chrome100", "firefox100", "safari15"], jsx: "automatic", jsxImportSource: "preact",
        entryNames: "[ext]/app-[hash]", assetNames: "[ext]/[name]-[hash]", metafile: true, legalComments: "none",
        logLevel: "warning",
    });
    const outputs = Object.keys(result.metafile.outputs).map((p) => relative(out, p));
    const js = outputs.find((p) => p.startsWith("js/") && p.endsWith(".js"));
    const css = outputs.find((p) => p.startsWith("css/") && p.endsWith(".css"));
    if (!js || !css) throw new Error("build: the bundle has no script or no style sheet");
    for (const name of PAGES) writeFileSync(join(out, name), page(js, css));
    const sizes = [js, css, "welcome.htm"].map((p) => `${p} ${statSync(join(out, p)).size}`);
    console.log("web ui: " + sizes.join(", "));
}

const args = process.argv.slice(2);
if (args[0] === "--test") await run_tests(args[1] || join(here, "node_modules/.tests"));
else if (args.length === 1) await build(args[0]);
else {
    console.error("usage: node build.mjs OUT | --test DIR");
    process.exit(2);
}
