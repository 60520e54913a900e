// Browser scenario against a running server: log in, add a command on the given trees, start
// it and watch the status page (refreshed by its script) reach "Completed", set up mail to the
// SMTP server on --smtp-port with the login box off and status notifications on, run it once more,
// open its history with the line chart and the statistics with the pie, give it a rule through
// the attribute chooser, open the option, exclusion, rename and settings forms, look at the
// pages in a phone's width, log out; every form it posted carried the server's own origin (the
// server refuses other form posts). On every form it visits, the submit button and Cancel
// stand in one row. Controls are found by the texts, names and titles the pages give them.
// Screenshots of the pages go to --out; any script error of a page fails the run.
//
//   node scenario.mjs --url http://127.0.0.1:PORT/ --user NAME --password TEXT
//        --source DIR --dest DIR --smtp-port PORT --node-modules DIR --out DIR
import {readdirSync} from 'node:fs';

import {launch, options, runSteps, waitFor} from './browser.mjs';

const args = options(['url', 'user', 'password', 'source', 'dest', 'smtp-port', 'node-modules', 'out']);
const COMMAND = 'Browser Scenario';
const RUN_MS = 90000;

const session = await launch(args['node-modules'], args.out);
const page = await session.page();
let sid = '';
let cid = '';

const at = (command, extra = '') => `${args.url}${command}?sid=${sid}${extra}`;

// Every form post of the pages, with the Origin header the browser gave it.
const posts = [];
page.on('request', (request) => {
  if (request.method() === 'POST') posts.push({url: request.url(), origin: request.headers().origin});
});

async function open(url) {
  await page.goto(url);
}

// Clicks the control (button, submit or link) that shows `label` (as its value, text or title)
// and waits for the page it leads to.
async function follow(label) {
  const control = await page.evaluateHandle((text) => {
    const all = document.querySelectorAll('input[type=button], input[type=submit], button, a');
    return Array.from(all).find((e) => (e.value ?? '') === text || e.textContent.trim() === text || e.title === text) ?? null;
  }, label);
  const element = control.asElement();
  if (element === null) throw new Error(`no control "${label}" on ${page.url()}`);
  await Promise.all([page.waitForNavigation({waitUntil: 'load'}), element.click()]);
}

// The submit control `label` (a submit or a plain button) and "Cancel" stand in one row: their
// boxes' top edges within 4 px. A form whose caption is right above it follows it closely.
async function expectFormButtonsInOneRow(label) {
  const layout = await page.evaluate((text) => {
    const buttons = Array.from(document.querySelectorAll('input[type=submit], input[type=button]'));
    const find = (value) => buttons.find((e) => e.value === value);
    const submit = find(text);
    const cancel = find('Cancel');
    const caption = document.querySelector('.caption');
    const table = document.querySelector('#content form table');
    return {
      tops: submit && cancel ? [submit.getBoundingClientRect().top, cancel.getBoundingClientRect().top] : null,
      gap: caption && table ? table.getBoundingClientRect().top - caption.getBoundingClientRect().bottom : 0,
    };
  }, label);
  if (layout.tops === null) throw new Error(`no "${label}" and "Cancel" on ${page.url()}`);
  if (Math.abs(layout.tops[0] - layout.tops[1]) > 4) {
    throw new Error(`"${label}" and "Cancel" stand on two rows on ${page.url()}: tops ${layout.tops}`);
  }
  if (layout.gap > 40) throw new Error(`the form stands ${layout.gap} px below its caption on ${page.url()}`);
}

// The texts of the elements `selector` finds that break over more than one line.
const wrappedTexts = (selector) => page.$$eval(selector, (cells) => cells.flatMap((cell) => {
  const wrapped = [];
  for (const node of cell.childNodes) {
    if (node.nodeType !== Node.TEXT_NODE || node.textContent.trim() === '') continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    if (new Set(Array.from(range.getClientRects(), (r) => Math.round(r.top))).size > 1) wrapped.push(node.textContent);
  }
  return wrapped;
}));

// The status page's row of the scenario's command: its cid and the texts of its cells.
const commandRow = () => page.evaluate((name) => {
  const row = Array.from(document.querySelectorAll('#commands_table tr[cid]'))
    .find((r) => r.cells[1] !== undefined && r.cells[1].textContent.trim() === name);
  return row === undefined ? null : {cid: row.getAttribute('cid'), status: row.cells[2].textContent.trim()};
}, COMMAND).catch(() => null);  // the page's script may be loading it again

const steps = [
  ['log in', async () => {
    await open(args.url + 'login');
    await page.type('input[name=username]', args.user);
    await page.type('input[name=password]', args.password);
    await follow('Login');
    sid = new URL(page.url()).searchParams.get('sid') ?? '';
    if (!/^[0-9a-f]{32}$/.test(sid)) throw new Error('no session id after the login: ' + page.url());
  }],
  ['add a command', async () => {
    await follow('Add Command');
    await expectFormButtonsInOneRow('Add');
    await page.type('input[name=command_name]', COMMAND);
    await follow('Add');
    const row = await commandRow();
    if (row === null) throw new Error('the new command is not in the list');
    cid = row.cid;
  }],
  ['give it a source and a destination', async () => {
    await open(at('edit_command', `&cid=${cid}`));
    await page.type('input[name=source_dir]', args.source);
    await page.type('input[name=dest_dir]', args.dest);
    await page.select('select[name=sync_mode]', '0');
    await page.select('select[name=dest2_mode]', '0');
    await expectFormButtonsInOneRow('Save');
    await session.screenshot(page, 'scenario-edit');
    await follow('Save');
    if (!page.url().includes('status')) throw new Error('the edit did not lead to the status page: ' + page.url());
  }],
  ['start it and see "Completed" on the status page', async () => {
    await Promise.all([page.waitForNavigation({waitUntil: 'load'}), page.click(`#ctrl_${cid}`)]);
    await open(at('status'));
    // The page's script refreshes the row (or loads the page again when the list changed).
    await waitFor('"Completed"', async () => (await commandRow())?.status === 'Completed', RUN_MS);
    // The list's header cells stand right above its columns.
    const offsets = await page.evaluate(() => {
      const row = document.querySelector('#commands_table tr[cid]');
      const left = (cell) => cell.getBoundingClientRect().left;
      return Array.from(document.querySelectorAll('#commands_table thead th'), (th, i) => Math.abs(left(th) - left(row.cells[i])));
    });
    if (offsets.length !== 6 || offsets.some((d) => d > 1)) throw new Error('header and columns apart by ' + offsets);
    await session.screenshot(page, 'scenario-status');
    const copied = readdirSync(args.dest);
    if (copied.length !== readdirSync(args.source).length) throw new Error('destination holds ' + copied);
  }],
  ['mail without a login: the e-mail form saves with the login box off and reaches the server', async () => {
    await open(at('setup_smtp'));
    // Sets a tick box as the user clicks it, so that the page's script follows.
    const tick = async (name, on) => {
      if (await page.$eval(`input[name=${name}]`, (box) => box.checked) !== on) await page.click(`input[name=${name}]`);
    };
    const retype = async (name, text) => {
      await page.$eval(`input[name=${name}]`, (field) => { field.value = ''; });
      await page.type(`input[name=${name}]`, text);
    };
    await tick('smtp_enable', true);
    await tick('smtp_login', false);
    const off = await page.$$eval('input[name=smtp_user], input[name=smtp_password]', (all) => all.map((f) => f.disabled));
    if (off.join() !== 'true,true') throw new Error('the account fields stay open with the login box off: ' + off);
    await retype('smtp_server', '127.0.0.1');
    await retype('smtp_port', args['smtp-port']);
    await retype('smtp_email_address', 'corvantile@example.test');
    await tick('smtp_secure_connect', false);
    await page.select('select[name=smtp_connect_mode]', '0');
    await follow('Save');
    const saved = await page.$eval('body', (body) => body.textContent);
    if (!saved.includes('SMTP Server Configuration Updated')) throw new Error('the e-mail form was refused: ' + saved);
    await follow('Yes');
    const tested = await page.$eval('body', (body) => body.textContent);
    if (!tested.includes('Successfully connected to the specified SMTP server.')) throw new Error('the test: ' + tested);
    // The next run's status notification goes to the test server.
    await open(at('server_options'));
    await tick('send_status_notifications', true);
    await retype('status_notifications_address', 'admin@example.test');
    await follow('Save');
    if (!page.url().includes('status')) throw new Error('the server options were refused: ' + page.url());
  }],
  ['run it again and open its history with the line chart', async () => {
    await open(at('start_command', `&cid=${cid}`));
    await follow('History');
    // The second run's record arrives when it ends; the chart needs two records.
    await waitFor('two runs in the history', async () => {
      if ((await page.$$('#history_chart_data tr')).length >= 2) return true;
      await page.reload({waitUntil: 'load'});
      return false;
    }, RUN_MS);
    const drawn = await page.$eval('#history_chart', (chart) => {
      const canvas = chart.querySelector('canvas');
      if (canvas === null) return 0;
      const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      let painted = 0;
      for (let i = 3; i < pixels.length; i += 4) if (pixels[i] !== 0) ++painted;
      return painted;
    });
    if (drawn < 100) throw new Error('the history chart is not drawn');
    // A few bytes read as bytes, not as "0 MB".
    const maximum = await page.$$eval('table.history_chart td', (cells) => {
      const label = cells.findIndex((cell) => cell.textContent === 'Maximum:');
      return label < 0 ? '' : cells[label + 1].textContent;
    });
    if (!/^[1-9][0-9]* Bytes$/.test(maximum)) throw new Error('the chart\'s maximum reads ' + maximum);
    await session.screenshot(page, 'scenario-history');
  }],
  ['open the statistics with the pie', async () => {
    await open(at('status'));
    await follow('View Statistics');
    const shapes = await page.$$eval('#chart svg path, #chart svg circle', (all) => all.length);
    if (shapes === 0) throw new Error('the pie is not drawn');
    await session.screenshot(page, 'scenario-statistics');
  }],
  ['give it a file attribute rule through the chooser', async () => {
    await open(at('edit_command', `&cid=${cid}`));
    await follow('Rules');
    await expectFormButtonsInOneRow('Save');
    await follow('Add Rule');
    await expectFormButtonsInOneRow('Save');
    await page.select('#rule_type', '11');
    await follow('Select Attributes');
    await expectFormButtonsInOneRow('Select');
    await page.click('#attr_HIDDEN');
    await session.screenshot(page, 'scenario-attributes');
    await follow('Select');
    const value = await page.$eval('#rule_value', (field) => field.value);
    if (value !== 'HIDDEN') throw new Error('the rule took the attributes ' + value);
    await follow('Save');  // the rule, into the working copy
    await session.screenshot(page, 'scenario-rules');
    await follow('Save');  // the rule list, into the command
    if (!page.url().includes('edit_command?')) throw new Error('the rules were not saved: ' + page.url());
  }],
  ['the option, exclusion, rename and settings forms', async () => {
    const forms = [
      ['edit_command_advanced', 'Save', 'scenario-advanced'], ['edit_command_performance', 'Save'],
      ['edit_command_options', 'Save', 'scenario-options'], ['edit_command_misc', 'Save'],
      ['add_exclude_dir', 'Add'], ['rename_command', 'Save'], ['setup_smtp', 'Save', 'scenario-smtp'],
      ['setup_ports', 'Save'], ['setup_login', 'Save'], ['server_options', 'Save'],
      ['save_statistics', 'Save', 'scenario-save-statistics'], ['set_oem_info', 'Save'],
    ];
    for (const [command, label, screenshot] of forms) {
      await open(at(command, `&cid=${cid}`));
      await expectFormButtonsInOneRow(label);
      if (screenshot !== undefined) await session.screenshot(page, screenshot);
    }
    // Labels of the e-mail server form stay on one line; the report title shows its whole text.
    await open(at('setup_smtp'));
    const wrapped = await wrappedTexts('table.smtp td');
    if (wrapped.length > 0) throw new Error('labels break over lines: ' + wrapped);
    await open(at('save_statistics'));
    const cut = await page.$eval('input[name=report_title]', (field) => field.scrollWidth > field.clientWidth);
    if (cut) throw new Error('the report title field cuts its text');
  }],
  ['a phone shows the pages at its width', async () => {
    // A phone lays a page out at its own width only with the viewport line, and widens the
    // layout past it when the content does not fit.
    const PHONE = 390;
    await page.setViewport({width: PHONE, height: 844, isMobile: true, hasTouch: true});
    const pages = [['status', 'scenario-phone-status'], ['edit_command', 'scenario-phone-edit'],
                   ['edit_command_advanced', 'scenario-phone-advanced'], ['sync_history', null], ['setup_smtp', null],
                   ['save_statistics', null], ['message_console', null]];
    for (const [command, screenshot] of pages) {
      await open(at(command, `&cid=${cid}`));
      const width = await page.evaluate(() => [window.innerWidth, document.documentElement.scrollWidth]);
      if (Math.max(...width) > PHONE) {
        await session.screenshot(page, 'scenario-phone-too-wide');
        // The first elements past the phone's edge, to tell which one widens the page.
        const wide = await page.evaluate((limit) => Array.from(document.querySelectorAll('body *'))
          .filter((e) => e.getBoundingClientRect().right > limit).slice(0, 5)
          .map((e) => `${e.tagName}.${e.className}#${e.id} ${Math.round(e.getBoundingClientRect().right)}`), PHONE);
        throw new Error(`${command} is laid out ${width} px wide on a ${PHONE} px phone: ${wide.join(', ')}`);
      }
      if (screenshot !== null) await session.screenshot(page, screenshot);
    }
    await page.setViewport({width: 1100, height: 760});
  }],
  ['log out', async () => {
    await open(at('status'));
    await follow('Logout');
    const caption = await page.$eval('#commands_status', (c) => c.getAttribute('sid'));
    if (caption !== 'NA') throw new Error('still logged in after the logout');
    const answer = await page.goto(at('status'));
    if (!(await answer.text()).includes('Session ID is invalid.')) throw new Error('the old session id still opens pages');
  }],
  ['every form post carried the server\'s own origin', async () => {
    const own = new URL(args.url).origin;
    const other = posts.filter((post) => post.origin !== own);
    if (posts.length === 0 || other.length > 0) throw new Error('form posts and their origins: ' + JSON.stringify(posts));
  }],
];

const code = await runSteps(session, steps);
await session.close();
process.exit(code);
