// What the browser tests share: Debian's chromium started headless through puppeteer-core
// (found in the node_modules the build installs), a fresh profile per run, every script error
// of a page collected, and screenshots into the run's output directory.
import {mkdtempSync, mkdirSync, rmSync, existsSync} from 'node:fs';
import {createRequire} from 'node:module';
import os from 'node:os';
import path from 'node:path';

export const CHROMIUM = process.env.CORVANTILE_CHROMIUM || '/usr/bin/chromium';
// The exit code with which a test says it could not run (ctest's SKIP_RETURN_CODE).
export const SKIPPED = 77;

// The named command line options (--name value) of this process.
export function options(names) {
  const found = {};
  for (let i = 2; i < process.argv.length; i += 2) {
    const name = process.argv[i].replace(/^--/, '');
    if (!names.includes(name) || i + 1 >= process.argv.length) throw new Error('unknown option ' + process.argv[i]);
    found[name] = process.argv[i + 1];
  }
  for (const name of names) if (found[name] === undefined) throw new Error('missing option --' + name);
  return found;
}

// Starts chromium, or ends the process with SKIPPED when it is not installed.
export async function launch(nodeModules, outDir) {
  if (!existsSync(CHROMIUM)) {
    console.log(`SKIPPED: ${CHROMIUM} is missing (scripts/deps.sh installs chromium)`);
    process.exit(SKIPPED);
  }
  const puppeteer = createRequire(path.resolve(nodeModules, 'package.json'))('puppeteer-core');
  mkdirSync(outDir, {recursive: true});
  const profile = mkdtempSync(path.join(os.tmpdir(), 'corvantile-browser-'));
  const browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    userDataDir: profile,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  const errors = [];
  return {
    errors,
    // A new page whose script errors (uncaught exceptions, console errors) go to `errors`.
    async page() {
      const page = await browser.newPage();
      await page.setViewport({width: 1100, height: 760});
      page.on('pageerror', (error) => errors.push(`${page.url()}: ${error.message}`));
      page.on('console', (message) => {
        if (message.type() === 'error') errors.push(`${page.url()}: console: ${message.text()}`);
      });
      return page;
    },
    async screenshot(page, name) {
      const file = path.join(outDir, name + '.png');
      await page.screenshot({path: file, fullPage: true});
      return file;
    },
    async close() {
      await browser.close();
      rmSync(profile, {recursive: true, force: true});
    },
  };
}

// Thrown by a step that cannot run here; the run then ends as skipped.
export class Skip extends Error {}

// Runs the named steps in order; prints one line a step and the closing count. Steps that
// stand on each other (`dependent`) end at the first failure. The exit code is 0 when every
// step passed and no page had a script error, SKIPPED when a step threw Skip, else 1.
export async function runSteps(session, steps, {dependent = true} = {}) {
  let passed = 0;
  let failed = 0;
  for (const [name, step] of steps) {
    const before = session.errors.length;
    try {
      await step();
      if (session.errors.length > before) throw new Error('script errors:\n  ' + session.errors.slice(before).join('\n  '));
      console.log(`ok   ${name}`);
      ++passed;
    } catch (error) {
      if (error instanceof Skip) {
        console.log(`SKIPPED ${name}: ${error.message}`);
        return SKIPPED;
      }
      console.log(`FAIL ${name}: ${error.stack || error}`);
      ++failed;
      if (dependent) break;
    }
  }
  console.log(`${passed} passed, ${failed} failed`);
  return failed === 0 && passed === steps.length ? 0 : 1;
}

// Waits until `check` returns a true value (polled every 250 ms); throws after `ms` with `what`.
export async function waitFor(what, check, ms) {
  const until = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > until) throw new Error('timed out waiting for ' + what);
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
}
